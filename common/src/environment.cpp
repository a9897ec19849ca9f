/*
 * Reads variables from the real environment through std::getenv, and narrows any reader's answer
 * to a value worth using: set, not empty and, for text, valid UTF-8.
 */
#include "zelo/common/environment.hpp"

#include <cstdlib>

#include "zelo/json/json.hpp"

namespace zelo {

EnvironmentReader process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> usable_variable(const EnvironmentReader& env, const char* name, VariableContent content) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::nullopt;
  // Bytes content skips the UTF-8 check, so file names and proxy URLs pass as given.
  if (content == VariableContent::text && !json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace zelo
