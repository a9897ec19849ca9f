#pragma once
// The fixture account's homes, rooms and devices, and the two operations that change them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "envelope.hpp"
#include "zelo/json/json.hpp"

namespace zelo::sim {

class Account {
 public:
  // `fixture` must have passed parse_fixture; the account keeps its own copy and changes it.
  explicit Account(json::Value fixture) : data_(std::move(fixture)) {}

  const json::Value& data() const { return data_; }

  Outcome homes() const;
  Outcome rooms(std::string_view home_id) const;
  Outcome all_devices() const;
  Outcome home_devices(std::string_view home_id) const;
  Outcome room_devices(std::string_view room_id) const;
  Outcome device_detail(std::string_view device_id) const;
  Outcome model(std::string_view device_id) const;

  // Body {"properties":"<JSON object text>"}: every code must be a writable data point
  // of the device's model and every value must fit its type. On success the device's
  // status holds the new values and `events` gets one devicePropertyChange message.
  Outcome control(std::string_view device_id, const json::Value& body, std::uint64_t now_ms,
                  std::vector<std::string>& events);

  // Body {"name":"<non-empty text>"}; `events` gets a deviceNameUpdate message.
  Outcome rename(std::string_view device_id, const json::Value& body, std::uint64_t now_ms,
                 std::vector<std::string>& events);

  const json::Value* find_device(std::string_view device_id) const;
  json::Value* find_device(std::string_view device_id);
  const json::Value* find_home(std::string_view home_id) const;

  // Adds a copy of device `like` under a new id and name; false when `like` is
  // unknown or the id is taken.
  bool add_device(std::string_view like, const std::string& id, const std::string& name);
  // Removes the device; false when there is none.
  bool remove_device(std::string_view device_id);

  // Flips the device's "online" member and returns its new value (nullopt: no such device).
  std::optional<bool> toggle_online(std::string_view device_id);

 private:
  json::Value data_;
};

// Why `value` does not fit the data point described by `property` (a model property
// with "access_mode" and "type_spec"), or nullopt when it fits.
std::optional<std::string> check_property_value(const json::Value& property, const json::Value& value);

}  // namespace zelo::sim
