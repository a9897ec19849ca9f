#pragma once
// A device's thing model as the bridge uses it: its properties with their types.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelo/json/json.hpp"

namespace zelo::mqtt {

enum class PropertyType { Bool, Enum, Value, String, Bitmap, Other };

struct Property {
  std::string code;
  std::string name;
  bool writable = false;
  PropertyType type = PropertyType::Other;
  std::string type_name;           // as the model gives it ("raw", "json", …); empty when untyped
  std::vector<std::string> range;  // Enum
  std::vector<std::string> labels; // Bitmap: the name of each bit, lowest first
  // Value: whether the model gives a usable range (both ends, min < max). Without one
  // min and max are 0 and any integer is accepted.
  bool has_range = false;
  std::int64_t min = 0;            // Value, in the device's integers
  std::int64_t max = 0;
  std::int64_t step = 1;
  int scale = 0;                   // the shown value is the integer / 10^scale
  std::string unit;
};

struct ThingModel {
  std::vector<Property> properties;
  std::vector<std::string> events;  // the codes of the model's events

  const Property* find(std::string_view code) const;
};

// The properties and events of every service of a model result
// ({"services":[{"properties":[…],"events":[…]}]}, or the same object as JSON text in a
// "model" member). Properties and events without a code are left out, and so are repeated
// codes; an unknown shape gives an empty model.
ThingModel parse_thing_model(const json::Value& result);

// The model's properties as the bridge/devices list shows them.
json::Value describe_properties(const ThingModel& model);

}  // namespace zelo::mqtt
