/*
 * Finds a light's properties in its thing model and converts between device state and the JSON
 * light form. find_light_codes chooses the power switch and, when present, the brightness and
 * colour temperature properties. light_state reads a device's state through those codes, and
 * light_command turns a JSON command into device values plus the parts it refuses. Colour
 * temperature is mapped linearly between the model's min..max and kWarmestKelvin..kColdestKelvin.
 * LightCodes holds pointers into the model, so the model must outlive them.
 */
#include "light.hpp"

#include <algorithm>
#include <cmath>

namespace zelo::mqtt {
namespace {

// Returns the first code, in preference order, that is writable, of Value type and has a range, or
// nullptr if none is. The range is required because clamping and the kelvin mapping read min and
// max.
const Property* writable_value(const ThingModel& model, const std::array<std::string_view, 2>& codes) {
  for (std::string_view code : codes) {
    const Property* p = model.find(code);
    if (p != nullptr && p->writable && p->type == PropertyType::Value && p->has_range) return p;
  }
  return nullptr;
}

// Rounds to the nearest integer, so 127.6 gives 128. Non-numbers, NaN, infinities and magnitudes
// above 1e15 give nothing, which keeps llround within int64 range.
std::optional<std::int64_t> integer(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(d));
}

}  // namespace

// "switch_led" wins when it is a writable Bool. Otherwise the first writable Bool whose code
// starts with "switch" is taken, in model order. With neither, the model is no light.
std::optional<LightCodes> find_light_codes(const ThingModel& model) {
  LightCodes light;
  const Property* power = model.find("switch_led");
  if (power == nullptr || !power->writable || power->type != PropertyType::Bool) {
    power = nullptr;
    for (const Property& p : model.properties) {
      if (p.writable && p.type == PropertyType::Bool && p.code.starts_with("switch")) {
        power = &p;
        break;
      }
    }
  }
  if (power == nullptr) return std::nullopt;
  light.power = power;
  light.brightness = writable_value(model, kBrightnessCodes);
  light.color_temp = writable_value(model, kColorTempCodes);
  return light;
}

// On a range of 0..1000, the value 500 gives share 0.5, so 2700 + 0.5 * 3800 = 4600 K. Values
// outside the range clamp to 2700 or 6500.
int to_kelvin(const Property& t, std::int64_t value) {
  const double span = static_cast<double>(t.max - t.min);
  const double share = std::clamp(static_cast<double>(value - t.min) / span, 0.0, 1.0);
  return static_cast<int>(std::lround(kWarmestKelvin + share * (kColdestKelvin - kWarmestKelvin)));
}

// The inverse of to_kelvin: the kelvin value is clamped into 2700..6500 first. On a range of
// 0..1000, 4600 K gives share 0.5 and so 500, and 2700 K gives min.
std::int64_t from_kelvin(const Property& t, std::int64_t kelvin) {
  const double share = static_cast<double>(std::clamp<std::int64_t>(kelvin, kWarmestKelvin, kColdestKelvin) - kWarmestKelvin) /
                       (kColdestKelvin - kWarmestKelvin);
  return t.min + std::llround(share * static_cast<double>(t.max - t.min));
}

json::Value light_state(const LightCodes& light, const json::Value& state) {
  json::Value out = json::Value::object();
  auto on = state.find(light.power->code);
  // A missing or non-boolean power value reads as OFF.
  out["state"] = on != state.end() && on->is_boolean() && on->get<bool>() ? "ON" : "OFF";
  if (light.brightness != nullptr) {
    if (auto b = state.find(light.brightness->code); b != state.end()) {
      if (auto n = integer(*b)) out["brightness"] = *n;
    }
  } else if (light.color_temp != nullptr) {
    // Home Assistant's colour temperature mode has a level: a lamp without one is at its full.
    out["brightness"] = kFullBrightness;
  }
  if (light.color_temp != nullptr) {
    out["color_mode"] = "color_temp";
    if (auto t = state.find(light.color_temp->code); t != state.end()) {
      if (auto n = integer(*t)) out["color_temp"] = to_kelvin(*light.color_temp, *n);
    }
  } else {
    out["color_mode"] = light.brightness != nullptr ? "brightness" : "onoff";
  }
  return out;
}

// "state" is handled first, so OFF returns only the power value false, whatever else the command
// holds.
std::expected<LightCommand, CommandError> light_command(const LightCodes& light, std::string_view payload) {
  if (payload.size() > kMaxCommandBytes) return std::unexpected(CommandError{"", "command is larger than 64 KiB"});
  auto value = json::parse(payload);
  if (!value) return std::unexpected(CommandError{"", "command is not JSON: " + value.error().description});
  if (!value->is_object()) return std::unexpected(CommandError{"", "command is not a JSON object"});
  const json::Value& request = *value;
  LightCommand command{json::Value::object(), {}};
  json::Value& properties = command.properties;
  if (auto s = request.find("state"); s != request.end()) {
    if (*s != "ON" && *s != "OFF") return std::unexpected(CommandError{"state", "needs ON or OFF"});
    properties[light.power->code] = *s == "ON";
    if (*s == "OFF") return command;
  }
  // One part of the command: the device value it sets, or why it is refused.
  const auto apply = [&](const char* code, json::Value::const_iterator part, const Property* target,
                         const char* missing, auto to_device) {
    if (part == request.end()) return;
    if (target == nullptr) {
      command.refused.push_back({code, missing});
      return;
    }
    auto n = integer(*part);
    if (!n) {
      command.refused.push_back({code, "needs a number"});
      return;
    }
    // Every applied part also switches the light on, so {"brightness":50} sends power true as
    // well.
    properties[light.power->code] = true;
    properties[target->code] = to_device(*n);
  };
  apply("brightness", request.find("brightness"), light.brightness, "the light has no brightness",
        [&](std::int64_t n) { return std::clamp(n, light.brightness->min, light.brightness->max); });
  // "color_temp_kelvin" takes precedence over "color_temp" when both are present; either one is
  // read as kelvin.
  apply("color_temp", request.contains("color_temp_kelvin") ? request.find("color_temp_kelvin") : request.find("color_temp"),
        light.color_temp, "the light has no colour temperature",
        [&](std::int64_t n) { return from_kelvin(*light.color_temp, n); });
  // This is empty only when no state was given and every part was absent or refused. For example,
  // {"brightness":50} sent to a light without brightness fails with that refusal. Once anything
  // applies, refusals stay in command.refused.
  if (properties.empty()) {
    if (!command.refused.empty()) return std::unexpected(command.refused.front());
    return std::unexpected(CommandError{"", "command changes nothing"});
  }
  return command;
}

}  // namespace zelo::mqtt
