/*
 * Builds the end-user device, home and room endpoint paths and sends each through an ApiClient,
 * returning the client's result unchanged. Paths for a single device come from device_path, which
 * joins a device id and an operation suffix. control posts a body whose "properties" field holds
 * the given properties serialized to a compact JSON string, not as a nested object.
 */
#include "zelo/openapi/devices.hpp"

#include <string>

namespace zelo::openapi {
namespace {

std::string device_path(std::string_view device_id, std::string_view operation) {
  // The id is inserted as given, with no encoding; for example, id "d1" with "/detail" gives
  // "/v1.0/end-user/devices/d1/detail".
  return "/v1.0/end-user/devices/" + std::string(device_id) + std::string(operation);
}

}  // namespace

Result<JsonResult> all_devices(ApiClient& api) { return api.get("/v1.0/end-user/devices/all"); }

Result<JsonResult> home_devices(ApiClient& api, std::string_view home_id) {
  return api.get("/v1.0/end-user/homes/" + std::string(home_id) + "/devices");
}

Result<JsonResult> room_devices(ApiClient& api, std::string_view room_id) {
  return api.get("/v1.0/end-user/homes/room/" + std::string(room_id) + "/devices");
}

Result<JsonResult> device_detail(ApiClient& api, std::string_view device_id) {
  return api.get(device_path(device_id, "/detail"));
}

Result<JsonResult> device_model(ApiClient& api, std::string_view device_id) {
  return api.get(device_path(device_id, "/model"));
}

json::Value control_body(const json::Value& properties) {
  json::Value body = json::Value::object();
  // Stored as a string value, so the request body carries the properties as quoted JSON text.
  body["properties"] = json::to_compact(properties);
  return body;
}

Result<JsonResult> control(ApiClient& api, std::string_view device_id, const json::Value& properties) {
  return api.post(device_path(device_id, "/shadow/properties/issue"), control_body(properties));
}

}  // namespace zelo::openapi
