/*
 * Builds the outbound message-service texts. Each public function fills a "data" object, mostly
 * starting from data_for's devId-only object, and hands it to message, which wraps it with the
 * event type and a "ts" stamp and serialises it compactly. The caller supplies the time, and each
 * "time" in a message uses that same value as its outer "ts".
 */
#include "events.hpp"

namespace zelo::sim {
namespace {

std::string message(std::string_view event_type, json::Value data, std::uint64_t now_ms) {
  json::Value out = json::Value::object();
  out["eventType"] = event_type;
  out["data"] = std::move(data);
  out["ts"] = now_ms;
  return json::to_compact(out);
}

json::Value data_for(std::string_view dev_id) {
  json::Value data = json::Value::object();
  data["devId"] = dev_id;
  return data;
}

}  // namespace

std::string property_change_message(std::string_view dev_id, const json::Value& properties, std::uint64_t now_ms) {
  json::Value status = json::Value::array();
  // Each code/value pair becomes one status item stamped with now_ms; an empty properties object
  // gives an empty status array.
  for (const auto& [code, value] : properties.items()) {
    json::Value item = json::Value::object();
    item["code"] = code;
    item["value"] = value;
    item["time"] = now_ms;
    status.push_back(std::move(item));
  }
  json::Value data = data_for(dev_id);
  data["status"] = std::move(status);
  return message("devicePropertyChange", std::move(data), now_ms);
}

std::string online_status_message(std::string_view dev_id, bool online, std::uint64_t now_ms) {
  json::Value data = data_for(dev_id);
  data["status"] = online ? "online" : "offline";
  data["time"] = now_ms;
  return message("onlineStatusChange", std::move(data), now_ms);
}

std::string name_update_message(std::string_view dev_id, std::string_view name, std::uint64_t now_ms) {
  json::Value data = data_for(dev_id);
  data["name"] = name;
  data["time"] = now_ms;
  return message("deviceNameUpdate", std::move(data), now_ms);
}

std::string raw_event_message(const json::Value& raw_event, std::uint64_t now_ms) {
  // Works on a copy so the fixture's stored template is left unchanged; a "ts" already in the
  // template is overwritten.
  json::Value out = raw_event;
  out["ts"] = now_ms;
  return json::to_compact(out);
}

}  // namespace zelo::sim
