#pragma once
// A bridged device: what the account says about it and its cached state, and how
// status lists and events change that state.

#include <optional>
#include <string>
#include <vector>

#include "zelo/json/json.hpp"
#include "zelo/mq/event.hpp"

namespace zelo::mqtt {

struct Device {
  std::string id;
  std::string name;
  std::string product_id;
  std::string product_name;
  std::string category;
  std::string home_id;  // ids as text, whatever their JSON type
  std::string room_id;
  std::string room_name;  // from the home's rooms; empty when unknown
  bool online = true;
  json::Value state = json::Value::object();  // code → value, in the order first seen
};

// One device of a devices or device_detail result; nothing without a string "id".
std::optional<Device> parse_device(const json::Value& item);

// The devices of a devices result (an array, or an object with a "devices" or "list"
// array); items that are not devices are skipped.
std::vector<Device> parse_device_list(const json::Value& result);

// Sets each item's value in `state` (an object); true when any value changed.
bool merge_status(json::Value& state, const std::vector<mq::StatusItem>& items);
// The same for a "status" array of {"code","value"} objects as the OpenAPI gives it.
bool merge_status_list(json::Value& state, const json::Value& status);

// The online flag an online-status event's text stands for.
bool is_online_text(std::string_view status);

// {"state":"online"} or {"state":"offline"}.
std::string availability_payload(bool online);

}  // namespace zelo::mqtt
