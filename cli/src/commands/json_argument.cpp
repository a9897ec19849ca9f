/*
 * Parses one JSON argument and turns a parser failure into a user error that names the argument.
 */
#include "commands/json_argument.hpp"

#include <string>

namespace zelo::cli {

Result<json::Value> parse_json_argument(std::string_view name, std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("Invalid JSON for '" + std::string(name) + "': " + parsed.error().description);
  return std::move(*parsed);
}

}  // namespace zelo::cli
