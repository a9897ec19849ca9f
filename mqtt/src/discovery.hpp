#pragma once
// Home Assistant discovery: the configs of one device, made from its thing model.

#include <string>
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

// Every entity of `device`: one per property the model describes (switch, binary_sensor,
// select, enum sensor, number, sensor), a JSON light for a light, and a snapshot button
// and image for a camera. Properties whose code is not made of [A-Za-z0-9_-] get none.
std::vector<DiscoveryConfig> discovery_configs(const Topics& topics, const std::string& prefix, const Device& device,
                                               const ThingModel& model);

// The device_class, state_class and unit Home Assistant accepts for a model's unit and code.
struct SensorClass {
  std::string device_class;  // empty: none
  std::string state_class;   // empty: none
  std::string unit;          // empty: none
};
SensorClass sensor_class(const Property& property);

}  // namespace zelo::mqtt
