/*
 * Turns platform JSON into Device records and keeps their cached state. parse_device reads one
 * item's fields and its status list, and parse_device_list finds the array inside a result. The
 * two merge functions write changed values into a state object and report whether anything
 * changed. Missing or mistyped fields fall back to empty text or the struct defaults.
 */
#include "device.hpp"

#include "members.hpp"

namespace zelo::mqtt {
namespace {

std::string id_member(const json::Value& item, const char* name) {
  auto it = item.find(name);
  return it != item.end() ? id_text(*it) : std::string();
}

}  // namespace

std::optional<Device> parse_device(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = item.find("id");
  // An empty id string is refused as well, and so is a non-string id.
  if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  Device device;
  device.id = id->get<std::string>();
  device.name = text_member(item, "name");
  device.product_id = text_member(item, "product_id");
  device.product_name = text_member(item, "product_name");
  device.category = text_member(item, "category");
  device.home_id = id_member(item, "home_id");
  device.room_id = id_member(item, "room_id");
  // A missing or non-boolean online member leaves the default of true.
  if (auto online = item.find("online"); online != item.end() && online->is_boolean()) device.online = online->get<bool>();
  if (auto status = item.find("status"); status != item.end()) merge_status_list(device.state, *status);
  return device;
}

std::vector<Device> parse_device_list(const json::Value& result) {
  const json::Value* list = &result;
  if (result.is_object()) {
    // When both arrays exist, "list" wins because it is checked last. If neither exists, the
    // object itself is not an array and yields no devices.
    for (const char* name : {"devices", "list"}) {
      if (auto it = result.find(name); it != result.end() && it->is_array()) list = &*it;
    }
  }
  std::vector<Device> devices;
  if (!list->is_array()) return devices;
  for (const json::Value& item : *list) {
    if (auto device = parse_device(item)) devices.push_back(std::move(*device));
  }
  return devices;
}

bool merge_status(json::Value& state, const std::vector<mq::StatusItem>& items) {
  bool changed = false;
  for (const mq::StatusItem& item : items) {
    auto it = state.find(item.code);
    // Equal values are skipped, so an unchanged report returns false. For example, merging
    // {switch:true} into {switch:true} changes nothing.
    if (it != state.end() && *it == item.value) continue;
    state[item.code] = item.value;
    changed = true;
  }
  return changed;
}

bool merge_status_list(json::Value& state, const json::Value& status) {
  if (!status.is_array()) return false;
  bool changed = false;
  for (const json::Value& item : status) {
    // Malformed entries are skipped silently. A null value still counts, since only the member's
    // presence is checked.
    if (!item.is_object()) continue;
    auto code = item.find("code");
    auto value = item.find("value");
    if (code == item.end() || !code->is_string() || value == item.end()) continue;
    const std::string& name = code->get_ref<const std::string&>();
    auto it = state.find(name);
    if (it != state.end() && *it == *value) continue;
    state[name] = *value;
    changed = true;
  }
  return changed;
}

// Matching is exact and case-sensitive, so "Online" or "yes" means offline.
bool is_online_text(std::string_view status) { return status == "online" || status == "true" || status == "1"; }

std::string availability_payload(bool online) { return online ? R"({"state":"online"})" : R"({"state":"offline"})"; }

}  // namespace zelo::mqtt
