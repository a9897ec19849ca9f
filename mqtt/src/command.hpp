#pragma once
// Commands published to a device, checked against its thing model before anything is sent.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "thing_model.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mqtt {

inline constexpr std::size_t kMaxCommandBytes = 64 * 1024;

struct CommandError {
  std::string code;  // the offending status code; empty when the whole command is refused
  std::string message;
};

// The properties object to send for a /set payload, or why it is refused: larger than
// kMaxCommandBytes, not one JSON object, empty, a code the model lacks or cannot write,
// a value of the wrong type or out of range.
std::expected<json::Value, CommandError> check_command(const ThingModel& model, std::string_view payload);

// Why `value` does not fit `property`, or an empty text when it fits. A value without
// a range takes any integer.
std::string check_value(const Property& property, const json::Value& value);

// The properties object for a plain payload on <base>/<id>/set/<code>, or why it is
// refused: ON, OFF or TOGGLE (any case), true or false for a bool (TOGGLE flips
// `current`, refused when it is not a known bool); an integer for a value or a bitmap
// (21.0 counts as 21); the option's text for an enum; the payload itself for a string;
// any JSON value for an untyped property. Then the same checks as check_value.
std::expected<json::Value, CommandError> plain_command(const Property& property, std::string_view payload,
                                                       const json::Value* current);

}  // namespace zelo::mqtt
