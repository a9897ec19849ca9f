#pragma once
// Judging the final response of a request, and the errors made from failed exchanges.

#include "api/http_transport.hpp"
#include "api/json_result.hpp"
#include "error/error.hpp"

namespace zelo::cli {

// The envelope's "result" (null when absent), a ZeloApiError, or a plain error by status.
Result<JsonResult> handle_response(const HttpResponse& response);

// The user's text for an exchange that brought no response.
Error map_transport_error(const TransportFailure& failure);

}  // namespace zelo::cli
