#pragma once
// Topic levels and discovery ids made from device ids and codes.

#include <optional>
#include <string>
#include <string_view>

namespace zelo::mqtt {

// One topic level for `text`: characters MQTT forbids or that would change the topic's
// structure ('/', '+', '#', NUL, control characters) become '_', and then a short hash
// of the original keeps two different texts on different levels; never empty. The
// bridge's own level, "bridge", gets the hash suffix too.
std::string topic_level(std::string_view text);

// "_" and eight hex digits of a hash of `text`: the suffix that keeps escaped texts apart.
std::string hash_suffix(std::string_view text);

// An id of [a-zA-Z0-9_-] only (discovery node and object ids, unique ids), with the
// same hash suffix whenever a character had to be replaced; never empty.
std::string discovery_id(std::string_view text);

// The topics of one bridge, under its base topic.
struct Topics {
  std::string base;

  std::string bridge_state() const { return base + "/bridge/state"; }
  std::string bridge_devices() const { return base + "/bridge/devices"; }
  std::string bridge_event() const { return base + "/bridge/event"; }
  std::string bridge_cloud() const { return base + "/bridge/cloud"; }
  std::string bridge_info() const { return base + "/bridge/info"; }
  std::string bridge_request(std::string_view verb) const { return base + "/bridge/request/" + std::string(verb); }
  std::string bridge_response(std::string_view verb) const { return base + "/bridge/response/" + std::string(verb); }
  std::string device(std::string_view id) const { return base + "/" + topic_level(id); }
  std::string availability(std::string_view id) const { return device(id) + "/availability"; }
  std::string event(std::string_view id) const { return device(id) + "/event"; }
  std::string set(std::string_view id) const { return device(id) + "/set"; }
  // One property's command topic, taking a plain payload.
  std::string set_property(std::string_view id, std::string_view code) const {
    return set(id) + "/" + topic_level(code);
  }
  std::string get(std::string_view id) const { return device(id) + "/get"; }
  std::string light(std::string_view id) const { return device(id) + "/light"; }
  std::string light_set(std::string_view id) const { return device(id) + "/light/set"; }
  std::string snapshot(std::string_view id) const { return device(id) + "/snapshot"; }
  std::string snapshot_set(std::string_view id) const { return device(id) + "/snapshot/set"; }
};

// What a message on one of the bridge's command topics asks for.
enum class CommandKind { Set, SetProperty, Get, LightSet, Snapshot };

struct CommandTopic {
  std::string level;  // the device's topic level
  CommandKind kind;
  std::string code_level;  // SetProperty: the property's topic level
};

// The command a topic under `base` stands for; nothing for any other topic.
std::optional<CommandTopic> parse_command_topic(std::string_view base, std::string_view topic);

// The verb of a request to the bridge, <base>/bridge/request/<verb>; nothing for any other topic.
std::optional<std::string> parse_bridge_request(std::string_view base, std::string_view topic);

}  // namespace zelo::mqtt
