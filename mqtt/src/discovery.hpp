#pragma once
// Home Assistant discovery: the configs of one device, made from its thing model, the
// bridge's own device, and device triggers for the events a device sends.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.hpp"
#include "thing_model.hpp"
#include "topics.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mqtt {

struct DiscoveryConfig {
  std::string topic;  // <prefix>/<component>/<node_id>/<object_id>/config
  json::Value payload;
};

// What discovery is made for: the bridge's topics, Home Assistant's discovery prefix,
// and whether the user consented to camera snapshots.
struct DiscoveryContext {
  Topics topics;
  std::string prefix;
  bool snapshots = false;

  // The discovery node of every config of this bridge: discovery_id(base topic).
  std::string node() const;
};

// A property or model event that has no entity, and why.
struct Skipped {
  std::string code;
  std::string why;
};

struct DeviceDiscovery {
  std::vector<DiscoveryConfig> configs;
  std::vector<Skipped> skipped;
};

// Every entity of `device`: one per property the model describes (switch, binary_sensor,
// select, enum sensor, number, sensor, text; a bitmap gets a sensor of the names of its set
// bits, "none" when none is, and a problem binary_sensor), a JSON light for a light, and
// for a camera, when snapshots are allowed, a snapshot button and image. A property the
// light is made of has no entity of its own; every other property without one, and every
// model event, is in `skipped`.
DeviceDiscovery discovery_configs(const DiscoveryContext& ctx, const Device& device, const ThingModel& model);

// The entities of the bridge's own device: its cloud connection, device count and
// version, and a refresh button.
std::vector<DiscoveryConfig> bridge_configs(const DiscoveryContext& ctx);

// A device trigger for the events of one kind (their "eventType") that the bridge
// forwards to <base>/<level>/event.
DiscoveryConfig trigger_config(const DiscoveryContext& ctx, const Device& device, std::string_view kind);

// device.identifiers[0] of a device, "zelo_" + its id, and of the bridge itself,
// "zelo_bridge_" + its node. An id that begins with "bridge_", which could make a
// bridge's identifier, gets a hash suffix.
std::string device_identifier(std::string_view device_id);
std::string bridge_identifier(const Topics& topics);

// The device id a device identifier was made from; nothing for any other text (a
// bridge's identifier included).
std::optional<std::string> device_id_of(std::string_view identifier);

// The device_class, state_class and unit Home Assistant accepts for a model's unit and code.
struct SensorClass {
  std::string device_class;  // empty: none
  std::string state_class;   // empty: none
  std::string unit;          // empty: none
};
SensorClass sensor_class(const Property& property);

// `text` as a single-quoted Jinja string literal: what the template engine reads back
// is `text` exactly, whatever quotes, backslashes or control characters it holds.
std::string jinja_string(std::string_view text);

}  // namespace zelo::mqtt
