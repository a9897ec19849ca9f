#pragma once
// Topic levels and discovery ids made from device ids and codes.

#include <optional>
#include <string>
#include <string_view>

namespace zelo::mqtt {

// One topic level for `text`: characters MQTT forbids or that would change the topic's
// structure ('/', '+', '#', NUL, control characters) become '_', and then a short hash
// of the original keeps two different texts on different levels; never empty.
std::string topic_level(std::string_view text);

// An id of [a-zA-Z0-9_-] only (discovery node and object ids, unique ids), with the
// same hash suffix whenever a character had to be replaced; never empty.
std::string discovery_id(std::string_view text);

// The topics of one bridge, under its base topic.
struct Topics {
  std::string base;

  std::string bridge_state() const { return base + "/bridge/state"; }
  std::string bridge_devices() const { return base + "/bridge/devices"; }
  std::string bridge_event() const { return base + "/bridge/event"; }
  std::string device(std::string_view id) const { return base + "/" + topic_level(id); }
  std::string availability(std::string_view id) const { return device(id) + "/availability"; }
  std::string event(std::string_view id) const { return device(id) + "/event"; }
  std::string set(std::string_view id) const { return device(id) + "/set"; }
  std::string get(std::string_view id) const { return device(id) + "/get"; }
  std::string light(std::string_view id) const { return device(id) + "/light"; }
  std::string light_set(std::string_view id) const { return device(id) + "/light/set"; }
  std::string snapshot(std::string_view id) const { return device(id) + "/snapshot"; }
  std::string snapshot_set(std::string_view id) const { return device(id) + "/snapshot/set"; }
};

// What a message on one of the bridge's command topics asks for.
enum class CommandKind { Set, Get, LightSet, Snapshot };

struct CommandTopic {
  std::string level;  // the device's topic level
  CommandKind kind;
};

// The command a topic under `base` stands for; nothing for any other topic.
std::optional<CommandTopic> parse_command_topic(std::string_view base, std::string_view topic);


}  // namespace zelo::mqtt
