/*
 * Builds large accounts from the fixture. generated_account replaces the device list with numbered
 * copies and points the ticker at those copies. flood_messages turns such a device list into
 * property-change texts.
 */
#include "generated.hpp"

#include "events.hpp"

namespace zelo::sim {

json::Value generated_account(json::Value fixture, std::uint64_t count) {
  const json::Value templates = fixture["devices"];
  json::Value devices = json::Value::array();
  for (std::uint64_t n = 1; n <= count && !templates.empty(); ++n) {
    // Copies cycle through the templates. With 3 templates and a count of 7, copies 1 to 7 come
    // from templates 0, 1, 2, 0, 1, 2, 0, and copy 4 gets id "<template id>-4". An empty template
    // list produces no copies.
    json::Value device = templates[(n - 1) % templates.size()];
    device["id"] = device["id"].get<std::string>() + "-" + std::to_string(n);
    device["name"] = device["name"].get<std::string>() + " " + std::to_string(n);
    devices.push_back(std::move(device));
  }
  // The ticker's devices are the first copies of the fixture's.
  for (const char* member : {"online_device"}) {
    json::Value& id = fixture["ticker"][member];
    // Copy i was made from template i for every index below both sizes. If the ticker's device was
    // never copied because the count is smaller, its id is left unchanged.
    for (std::size_t i = 0; i < templates.size() && i < devices.size(); ++i) {
      if (templates[i]["id"] == id) {
        id = devices[i]["id"];
        break;
      }
    }
  }
  json::Value& raw = fixture["ticker"]["raw_event"]["data"]["devId"];
  for (std::size_t i = 0; i < templates.size() && i < devices.size(); ++i) {
    if (templates[i]["id"] == raw) {
      raw = devices[i]["id"];
      break;
    }
  }
  fixture["devices"] = std::move(devices);
  return fixture;
}

std::vector<std::string> flood_messages(const json::Value& devices, std::uint64_t count, std::uint64_t now_ms) {
  std::vector<std::string> messages;
  if (!devices.is_array() || devices.empty()) return messages;
  messages.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const json::Value& device = devices[i % devices.size()];
    std::string code = "flood";
    // Uses the first status item with an integer value, or the code "flood" if there is none. The
    // value is the message index, so it changes with each message.
    for (const json::Value& item : device["status"]) {
      if (item["value"].is_number_integer()) {
        code = item["code"].get<std::string>();
        break;
      }
    }
    json::Value properties = json::Value::object();
    properties[code] = i;
    messages.push_back(property_change_message(device["id"].get<std::string>(), properties, now_ms));
  }
  return messages;
}

}  // namespace zelo::sim
