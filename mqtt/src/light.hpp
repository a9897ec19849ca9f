#pragma once
// The JSON light form of a light device: its state from the device's codes and its
// commands into them, with the model's ranges.

#include <array>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "thing_model.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mqtt {

// The colour temperature range shown for a device's own scale (its min is warmest).
inline constexpr int kWarmestKelvin = 2700;
inline constexpr int kColdestKelvin = 6500;

// The brightness shown for a light without one of its own: Home Assistant's default
// brightness_scale, full.
inline constexpr int kFullBrightness = 255;

// The codes a light's brightness and colour temperature may have, most preferred first.
inline constexpr std::array<std::string_view, 2> kBrightnessCodes{"bright_value_v2", "bright_value"};
inline constexpr std::array<std::string_view, 2> kColorTempCodes{"temp_value_v2", "temp_value"};

// The properties a light is made of; `power` is always set.
struct LightCodes {
  const Property* power = nullptr;
  const Property* brightness = nullptr;
  const Property* color_temp = nullptr;
};

// The light's properties in `model`, when it has a writable power switch.
std::optional<LightCodes> find_light_codes(const ThingModel& model);

// {"state":"ON","brightness":…,"color_mode":"color_temp","color_temp":…} from the device's
// state; a colour temperature light without brightness shows kFullBrightness.
json::Value light_state(const LightCodes& light, const json::Value& state);

// A light command as device properties, and the parts of it the light cannot apply.
struct LightCommand {
  json::Value properties;               // an object; empty when only refused parts were given
  std::vector<CommandError> refused;    // code "brightness" or "color_temp"
};

// The device properties for a light command ({"state":"ON","brightness":…,"color_temp":…}):
// what the light supports is applied, out-of-range numbers clamped to the model's range,
// and the rest is refused part by part. "state" always applies (OFF alone: the rest is
// ignored); other members (transition, flash, …) are ignored. An error for a payload that
// is too large, not a JSON object or has a state other than ON or OFF, and when nothing
// applies (then the first refused part, or the whole command).
std::expected<LightCommand, CommandError> light_command(const LightCodes& light, std::string_view payload);

// A device value of `color_temp` in kelvin, and back.
int to_kelvin(const Property& color_temp, std::int64_t value);
std::int64_t from_kelvin(const Property& color_temp, std::int64_t kelvin);

}  // namespace zelo::mqtt
