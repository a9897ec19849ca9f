#include "command.hpp"

#include <algorithm>

namespace zelo::mqtt {

std::string check_value(const Property& property, const json::Value& value) {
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
      bool low = false;
      bool high = false;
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
    case PropertyType::String:
      return value.is_string() ? "" : "needs a string";
    case PropertyType::Other:
      return "";
  }
  return "";
}

std::expected<json::Value, CommandError> check_command(const ThingModel& model, std::string_view payload) {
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
  return std::move(*value);
}

}  // namespace zelo::mqtt
