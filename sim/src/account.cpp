/*
 * Serves an in-memory account held as one JSON tree of homes with their rooms, devices, and models
 * keyed by product id. Read operations look up a home, room or device and return its data or a
 * not-found rejection; control and rename validate a body, change the device in place and append
 * one event, stamped with the caller's time, to the caller's list. add_device, remove_device and
 * toggle_online edit the device list directly and report through a bool or optional instead of an
 * Outcome.
 */
#include "account.hpp"

#include <algorithm>
#include <utility>

#include "events.hpp"
#include "fixture.hpp"

namespace zelo::sim {
namespace {

Outcome device_missing() { return reject(kDeviceNotFound, "device does not exist"); }

// Keeps the devices whose id_member, read through id_text, equals id, in stored order; no match
// gives an empty array rather than a rejection.
json::Value devices_where(const json::Value& data, std::string_view id_member, std::string_view id) {
  json::Value out = json::Value::array();
  for (const json::Value& device : data["devices"]) {
    if (id_text(device[std::string(id_member)]) == id) out.push_back(device);
  }
  return out;
}

// Only the first status entry with the code is updated; a code the device does not list yet is
// appended as a new entry.
void set_status(json::Value& device, const std::string& code, const json::Value& value) {
  for (json::Value& item : device["status"]) {
    if (item["code"] == code) {
      item["value"] = value;
      return;
    }
  }
  device["status"].push_back(json::Value{{"code", code}, {"value", value}});
}

}  // namespace

// Returns a reason to reject the value, or nothing when it may be written. A writable property
// without a string type accepts anything, as does a type other than bool, string, enum or value;
// with min 0 and max 100, 101 is out of range and 50.5 needs an integer.
std::optional<std::string> check_property_value(const json::Value& property, const json::Value& value) {
  const json::Value* access = member(property, "access_mode");
  // Writable means the access mode text contains a w anywhere; a missing or non-string mode is
  // read-only.
  if (access == nullptr || !access->is_string() || access->get_ref<const std::string&>().find('w') == std::string::npos) {
    return "is read-only";
  }
  const json::Value* type_spec = member(property, "type_spec");
  const json::Value* type = type_spec == nullptr ? nullptr : member(*type_spec, "type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  if (*type == "bool" && !value.is_boolean()) return "needs a boolean";
  if (*type == "string" && !value.is_string()) return "needs a string";
  if (*type == "enum") {
    const json::Value* range = member(*type_spec, "range");
    const bool listed = value.is_string() && range != nullptr && range->is_array() &&
                        std::find(range->begin(), range->end(), value) != range->end();
    if (!listed) return "needs one of its enum values";
  }
  if (*type == "value") {
    if (!value.is_number_integer()) return "needs an integer";
    const json::Value* min = member(*type_spec, "min");
    const json::Value* max = member(*type_spec, "max");
    // Bounds are compared as doubles and are inclusive; a bound that is missing or not a number is
    // not enforced.
    const auto number = value.get<double>();
    if ((min != nullptr && min->is_number() && number < min->get<double>()) ||
        (max != nullptr && max->is_number() && number > max->get<double>())) {
      return "is out of range";
    }
  }
  return std::nullopt;
}

// Linear search comparing the stored id itself rather than id_text, so only an id equal to
// device_id as a string matches.
const json::Value* Account::find_device(std::string_view device_id) const {
  for (const json::Value& device : data_["devices"]) {
    if (device["id"] == device_id) return &device;
  }
  return nullptr;
}

json::Value* Account::find_device(std::string_view device_id) {
  return const_cast<json::Value*>(std::as_const(*this).find_device(device_id));
}

const json::Value* Account::find_home(std::string_view home_id) const {
  for (const json::Value& home : data_["homes"]) {
    if (id_text(home["home_id"]) == home_id) return &home;
  }
  return nullptr;
}

Outcome Account::homes() const {
  json::Value out = json::Value::array();
  for (const json::Value& home : data_["homes"]) {
    json::Value summary = home;
    summary.erase("rooms");
    out.push_back(std::move(summary));
  }
  return out;
}

Outcome Account::rooms(std::string_view home_id) const {
  const json::Value* home = find_home(home_id);
  if (home == nullptr) return reject(kHomeNotFound, "home does not exist");
  return (*home)["rooms"];
}

Outcome Account::all_devices() const { return data_["devices"]; }

Outcome Account::home_devices(std::string_view home_id) const {
  if (find_home(home_id) == nullptr) return reject(kHomeNotFound, "home does not exist");
  return devices_where(data_, "home_id", home_id);
}

// The room must exist under some home; an existing room with no devices gives an empty array, not
// a rejection.
Outcome Account::room_devices(std::string_view room_id) const {
  for (const json::Value& home : data_["homes"]) {
    for (const json::Value& room : home["rooms"]) {
      if (id_text(room["room_id"]) == room_id) return devices_where(data_, "room_id", room_id);
    }
  }
  return reject(kRoomNotFound, "room does not exist");
}

Outcome Account::device_detail(std::string_view device_id) const {
  const json::Value* device = find_device(device_id);
  if (device == nullptr) return device_missing();
  return *device;
}

// The model is looked up by the device's product_id, which must hold a string.
Outcome Account::model(std::string_view device_id) const {
  const json::Value* device = find_device(device_id);
  if (device == nullptr) return device_missing();
  return data_["models"][(*device)["product_id"].get<std::string>()];
}

// Expects the properties member to be a string holding a JSON object of code to value, as the
// client sends it.
Outcome Account::control(std::string_view device_id, const json::Value& body, std::uint64_t now_ms,
                         std::vector<std::string>& events) {
  json::Value* device = find_device(device_id);
  if (device == nullptr) return device_missing();
  const json::Value* text = member(body, "properties");
  if (text == nullptr || !text->is_string()) return reject(kParamIllegal, "properties must be a JSON text");
  auto properties = json::parse(text->get_ref<const std::string&>());
  if (!properties || !properties->is_object() || properties->empty()) {
    return reject(kParamIllegal, "properties must be a non-empty JSON object");
  }

  const json::Value& model = data_["models"][(*device)["product_id"].get<std::string>()];
  // Every property is checked before any is applied, so one unknown code or bad value rejects the
  // whole request and leaves the device unchanged.
  for (const auto& [code, value] : properties->items()) {
    const json::Value* property = find_model_property(model, code);
    if (property == nullptr) return reject(kDataPointRejected, "data point not supported: " + code);
    if (auto why = check_property_value(*property, value)) {
      return reject(kDataPointRejected, "data point " + code + " " + *why);
    }
  }
  for (const auto& [code, value] : properties->items()) set_status(*device, code, value);
  // One event for the whole set, carrying every property that was applied.
  events.push_back(property_change_message(device_id, *properties, now_ms));
  return true;
}

Outcome Account::rename(std::string_view device_id, const json::Value& body, std::uint64_t now_ms,
                        std::vector<std::string>& events) {
  json::Value* device = find_device(device_id);
  if (device == nullptr) return device_missing();
  const json::Value* name = member(body, "name");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return reject(kParamIllegal, "name must be a non-empty string");
  }
  (*device)["name"] = *name;
  events.push_back(name_update_message(device_id, name->get_ref<const std::string&>(), now_ms));
  return true;
}

// Clones the device with id like, keeping its other members, under the new id and name; fails when
// like is unknown, id is empty or id is already taken.
bool Account::add_device(std::string_view like, const std::string& id, const std::string& name) {
  const json::Value* model = find_device(like);
  if (model == nullptr || id.empty() || find_device(id) != nullptr) return false;
  json::Value device = *model;
  device["id"] = id;
  device["name"] = name;
  data_["devices"].push_back(std::move(device));
  return true;
}

bool Account::remove_device(std::string_view device_id) {
  json::Value& devices = data_["devices"];
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i]["id"] == device_id) {
      // Returns straight after the erase, so only the first device with the id is removed and the
      // shifted indexes are never read.
      devices.erase(i);
      return true;
    }
  }
  return false;
}

// Flips the stored online flag, which must be a boolean, and returns the new state; nullopt means
// no such device.
std::optional<bool> Account::toggle_online(std::string_view device_id) {
  json::Value* device = find_device(device_id);
  if (device == nullptr) return std::nullopt;
  const bool online = !(*device)["online"].get<bool>();
  (*device)["online"] = online;
  return online;
}

}  // namespace zelo::sim
