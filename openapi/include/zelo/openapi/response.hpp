#pragma once
// Judging the final response of a request, and the errors made from failed exchanges.

#include "zelo/openapi/error.hpp"
#include "zelo/openapi/http_transport.hpp"
#include "zelo/openapi/json_result.hpp"

namespace zelo::openapi {

// The envelope's "result" (null when absent), a ZeloApiError, or a plain error by status.
Result<JsonResult> handle_response(const HttpResponse& response);

// The user's text for an exchange that brought no response.
Error map_transport_error(const TransportFailure& failure);

}  // namespace zelo::openapi
