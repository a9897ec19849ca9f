#pragma once
// The JSON light form of a light device: its state from the device's codes and its
// commands into them, with the model's ranges.

#include <expected>
#include <optional>
#include <string_view>

#include "command.hpp"
#include "thing_model.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mqtt {

// The colour temperature range shown for a device's own scale (its min is warmest).
inline constexpr int kWarmestKelvin = 2700;
inline constexpr int kColdestKelvin = 6500;

// The properties a light is made of; `power` is always set.
struct LightCodes {
  const Property* power = nullptr;
  const Property* brightness = nullptr;
  const Property* color_temp = nullptr;
};

// The light's properties in `model`, when it has a writable power switch.
std::optional<LightCodes> find_light_codes(const ThingModel& model);

// {"state":"ON","brightness":…,"color_mode":"color_temp","color_temp":…} from the device's state.
json::Value light_state(const LightCodes& light, const json::Value& state);

// The device properties for a light command ({"state":"ON","brightness":…,"color_temp":…});
// out-of-range numbers are clamped to the model's range.
std::expected<json::Value, CommandError> light_command(const LightCodes& light, std::string_view payload);

// A device value of `color_temp` in kelvin, and back.
int to_kelvin(const Property& color_temp, std::int64_t value);
std::int64_t from_kelvin(const Property& color_temp, std::int64_t kelvin);

}  // namespace zelo::mqtt
