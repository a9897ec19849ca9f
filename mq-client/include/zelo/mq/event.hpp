#pragma once
// Device events as the connection task delivers them.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zelo/json/json.hpp"

namespace zelo::mq {

// One reported property value of a property change.
struct StatusItem {
  std::string code;
  json::Value value;
  std::uint64_t time = 0;

  friend bool operator==(const StatusItem&, const StatusItem&) = default;
};

// eventType "devicePropertyChange".
struct DevicePropertyChange {
  std::string dev_id;
  std::vector<StatusItem> status;

  friend bool operator==(const DevicePropertyChange&, const DevicePropertyChange&) = default;
};

// eventType "onlineStatusChange".
struct OnlineStatusChange {
  std::string dev_id;
  std::string status;
  std::uint64_t time = 0;

  friend bool operator==(const OnlineStatusChange&, const OnlineStatusChange&) = default;
};

// Any other eventType: the whole inbound message as compact JSON text, written as
// its json::Value would be (a name given twice once, in its first place, with its
// last value). Text costs a few bytes per value where a tree costs a block each.
struct Raw {
  std::string message;

  // The message as a tree.
  json::Value value() const { return json::parse(message).value_or(json::Value()); }

  friend bool operator==(const Raw&, const Raw&) = default;
};

using MqEvent = std::variant<DevicePropertyChange, OnlineStatusChange, Raw>;

// Device ids whose events pass; no value lets every device pass, an empty set none.
using DeviceFilter = std::optional<std::unordered_set<std::string>>;

}  // namespace zelo::mq
