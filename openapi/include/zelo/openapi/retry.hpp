#pragma once
// The attempt loop shared by GET and POST: at most four attempts, with waits between them.

#include <chrono>
#include <optional>
#include <string_view>

#include "zelo/json/json.hpp"
#include "zelo/openapi/error.hpp"
#include "zelo/openapi/http_transport.hpp"
#include "zelo/openapi/json_result.hpp"
#include "zelo/openapi/sleeper.hpp"

namespace zelo::openapi {

// 500 ms doubled per attempt number (from 0), at most 4000 ms.
std::chrono::milliseconds backoff_delay(int attempt);

// The wait a "retry-after" value asks for: whole seconds ("+" allowed, digits only,
// within 64 bits); anything else falls back to backoff_delay(attempt).
std::chrono::milliseconds retry_delay(const std::optional<std::string>& retry_after, int attempt);

// Sends `request` until it yields a response that is not retried, then judges it.
Result<JsonResult> send_with_retry(HttpTransport& transport, Sleeper& sleeper, const HttpRequest& request);

}  // namespace zelo::openapi
