#pragma once
// A camera capture: the allocate request, then the resolve requests on the kind's
// schedule until the media is ready.

#include "zelo/openapi/api_client.hpp"
#include "zelo/openapi/capture_request.hpp"
#include "zelo/openapi/sleeper.hpp"

namespace zelo::openapi {

// {"allocate": allocate_result, "resolve": last resolve_result}, or the first error.
Result<json::Value> capture(ApiClient& api, Sleeper& sleeper, const CaptureOrder& order);

}  // namespace zelo::openapi
