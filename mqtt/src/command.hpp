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

// Why `value` does not fit `property`, or an empty text when it fits.
std::string check_value(const Property& property, const json::Value& value);

}  // namespace zelo::mqtt
