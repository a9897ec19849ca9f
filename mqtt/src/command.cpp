/*
 * Turns MQTT command payloads into JSON objects of property codes and values, checked against a
 * device's model. check_command takes a full JSON object, looks up each code in the model and
 * checks each value with check_value. plain_command takes a bare payload for one property and
 * converts it according to the property's type with plain_value. It then applies the same
 * check_value and wraps the result as {code: value}. Errors carry the offending code, or an empty
 * code when the whole command is at fault, and a one-line reason.
 */
#include "command.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace zelo::mqtt {
namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  // The cast to unsigned char keeps std::tolower within its defined input range for bytes above
  // 127; the comparison is byte by byte, so only single-byte letters fold.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  // Only the Bool payloads are trimmed; the other types see the payload as it came.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A number of the payload; a double without a fraction becomes an integer.
std::optional<json::Value> number_of(std::string_view payload) {
  auto value = json::parse(payload);
  if (!value || !value->is_number()) return std::nullopt;
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Example: "3.0" becomes the integer 3, while "3.5" stays a float and later fails the integer
    // checks. The 9.2e18 bound keeps the cast inside the int64 range, and NaN and infinity are
    // excluded.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return json::Value(static_cast<std::int64_t>(d));
  }
  return std::move(*value);
}

std::optional<json::Value> plain_value(const Property& property, std::string_view payload, const json::Value* current,
                                       std::string& why) {
  switch (property.type) {
    case PropertyType::Bool: {
      const std::string_view word = trimmed(payload);
      // Words match in any case after trimming, so " on " gives true.
      if (same_text_ignoring_case(word, "ON") || same_text_ignoring_case(word, "true")) return json::Value(true);
      if (same_text_ignoring_case(word, "OFF") || same_text_ignoring_case(word, "false")) return json::Value(false);
      if (same_text_ignoring_case(word, "TOGGLE")) {
        // TOGGLE inverts the current value, for example true becomes false; it fails when no
        // boolean state is known.
        if (current == nullptr || !current->is_boolean()) {
          why = "cannot be toggled: its state is not known";
          return std::nullopt;
        }
        return json::Value(!current->get<bool>());
      }
      why = "needs ON, OFF, TOGGLE, true or false";
      return std::nullopt;
    }
    case PropertyType::Value:
    case PropertyType::Bitmap: {
      auto n = number_of(payload);
      // Value and Bitmap share this parsing; range and sign are left to check_value.
      if (!n) why = "needs an integer";
      return n;
    }
    case PropertyType::Enum: {
      // An unquoted option such as auto matches the range directly.
      if (std::find(property.range.begin(), property.range.end(), payload) != property.range.end()) {
        return json::Value(std::string(payload));
      }
      // Also as a JSON string, quoted.
      if (auto text = json::parse(payload); text && text->is_string()) return std::move(*text);
      return json::Value(std::string(payload));  // refused by check_value with the options' message
    }
    case PropertyType::String:
      // The payload is taken as raw text, not parsed as JSON.
      if (!json::is_valid_utf8(payload)) {
        why = "needs UTF-8 text";
        return std::nullopt;
      }
      return json::Value(std::string(payload));
    case PropertyType::Other: {
      auto value = json::parse(payload);
      if (!value) why = "needs a JSON value: " + value.error().description;
      return value ? std::optional<json::Value>(std::move(*value)) : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string check_value(const Property& property, const json::Value& value) {
  // An empty string means the value is accepted; read-only is refused before the type is looked
  // at.
  if (!property.writable) return "is read-only";
  switch (property.type) {
    case PropertyType::Bool:
      return value.is_boolean() ? "" : "needs true or false";
    case PropertyType::Enum:
      if (value.is_string() &&
          std::find(property.range.begin(), property.range.end(), value.get_ref<const std::string&>()) !=
              property.range.end()) {
        return "";
      }
      return "needs one of its enum values";
    case PropertyType::Value: {
      if (!value.is_number_integer()) return "needs an integer";
      if (!property.has_range) return "";
      bool low = false;
      bool high = false;
      // Unsigned JSON numbers are compared as uint64, so values above the int64 maximum need no
      // conversion. In that path a negative max makes any value too high, and a min of 0 or less
      // is never too low. Example: range 0 to 100 with 150 gives "is out of range (0 to 100)".
      if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        low = property.min > 0 && n < static_cast<std::uint64_t>(property.min);
        high = property.max < 0 || n > static_cast<std::uint64_t>(property.max);
      } else {
        const auto n = value.get<std::int64_t>();
        low = n < property.min;
        high = n > property.max;
      }
      if (low || high) {
        return "is out of range (" + std::to_string(property.min) + " to " + std::to_string(property.max) + ")";
      }
      return "";
    }
    case PropertyType::Bitmap:
      // Any integer of 0 or more is accepted, with no upper bound.
      if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) return "";
      return "needs a non-negative integer";
    case PropertyType::String:
      return value.is_string() ? "" : "needs a string";
    case PropertyType::Other:
      return "";
  }
  return "";
}

std::expected<json::Value, CommandError> check_command(const ThingModel& model, std::string_view payload) {
  // Size is checked before parsing. The first unknown code or bad value ends the check: with
  // {"switch":true,"x":1} and no x in the model, the error is x, "unknown code".
  if (payload.size() > kMaxCommandBytes) return std::unexpected(CommandError{"", "command is larger than 64 KiB"});
  auto value = json::parse(payload);
  if (!value) return std::unexpected(CommandError{"", "command is not JSON: " + value.error().description});
  if (!value->is_object()) return std::unexpected(CommandError{"", "command is not a JSON object"});
  if (value->empty()) return std::unexpected(CommandError{"", "command is empty"});
  for (const auto& [code, v] : value->items()) {
    const Property* property = model.find(code);
    if (property == nullptr) return std::unexpected(CommandError{code, "unknown code"});
    if (std::string why = check_value(*property, v); !why.empty()) return std::unexpected(CommandError{code, why});
  }
  // The parsed object is returned unchanged, with the same codes and values.
  return std::move(*value);
}

std::expected<json::Value, CommandError> plain_command(const Property& property, std::string_view payload,
                                                       const json::Value* current) {
  if (payload.size() > kMaxCommandBytes) return std::unexpected(CommandError{property.code, "command is larger than 64 KiB"});
  // Read-only is checked before conversion, so a TOGGLE on a read-only property reports read-only
  // and not the missing state.
  if (!property.writable) return std::unexpected(CommandError{property.code, "is read-only"});
  std::string why;
  auto value = plain_value(property, payload, current, why);
  if (!value) return std::unexpected(CommandError{property.code, why});
  if (std::string refused = check_value(property, *value); !refused.empty()) {
    return std::unexpected(CommandError{property.code, refused});
  }
  json::Value properties = json::Value::object();
  // Example: Bool property switch with payload "OFF" gives {"switch": false}.
  properties[property.code] = std::move(*value);
  return properties;
}

}  // namespace zelo::mqtt
