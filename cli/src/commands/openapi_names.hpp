#pragma once
// The OpenAPI library's names that the program's code uses as its own.

#include "zelo/openapi/api_client.hpp"
#include "zelo/openapi/error.hpp"
#include "zelo/openapi/json_result.hpp"
#include "zelo/openapi/sleeper.hpp"

namespace zelo::cli {

using openapi::ApiClient;
using openapi::Environment;
using openapi::Error;
using openapi::fail;
using openapi::JsonResult;
using openapi::Query;
using openapi::RealSleeper;
using openapi::Result;
using openapi::Sleeper;
using openapi::to_value;
using openapi::ZeloApiError;

}  // namespace zelo::cli
