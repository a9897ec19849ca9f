#pragma once
// The message service's outbound messages, as compact JSON text.

#include <cstdint>
#include <string>
#include <string_view>

#include "zelo/json/json.hpp"

namespace zelo::sim {

// {"eventType":"devicePropertyChange","data":{"devId":…,"status":[{"code","value","time"}…]},"ts":…}
// `properties` is an object of code → new value, in the order the items are to appear.
std::string property_change_message(std::string_view dev_id, const json::Value& properties, std::uint64_t now_ms);

// {"eventType":"onlineStatusChange","data":{"devId":…,"status":"online"|"offline","time":…},"ts":…}
std::string online_status_message(std::string_view dev_id, bool online, std::uint64_t now_ms);

// {"eventType":"deviceNameUpdate","data":{"devId":…,"name":…,"time":…},"ts":…}
std::string name_update_message(std::string_view dev_id, std::string_view name, std::uint64_t now_ms);

// The fixture's raw event template with "ts" set to now.
std::string raw_event_message(const json::Value& raw_event, std::uint64_t now_ms);

}  // namespace zelo::sim
