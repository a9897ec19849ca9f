#pragma once
// The device operations both programs send: the device lists, one device's detail and
// thing model, and a control request.

#include <string_view>

#include "zelo/openapi/api_client.hpp"

namespace zelo::openapi {

// Every device of the account.
Result<JsonResult> all_devices(ApiClient& api);
// The devices of one home.
Result<JsonResult> home_devices(ApiClient& api, std::string_view home_id);
// The devices of one room.
Result<JsonResult> room_devices(ApiClient& api, std::string_view room_id);

Result<JsonResult> device_detail(ApiClient& api, std::string_view device_id);
Result<JsonResult> device_model(ApiClient& api, std::string_view device_id);

// {"properties": "<compact JSON of the object>"}
json::Value control_body(const json::Value& properties);
// Issues the properties (an object) to the device in one request.
Result<JsonResult> control(ApiClient& api, std::string_view device_id, const json::Value& properties);

}  // namespace zelo::openapi
