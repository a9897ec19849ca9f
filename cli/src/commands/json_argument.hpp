#pragma once
// A command-line argument that holds one JSON document.

#include <string_view>

#include "commands/openapi_names.hpp"
#include "zelo/json/json.hpp"

namespace zelo::cli {

// Parses `text` as exactly one JSON document; on failure the error reads
// "Invalid JSON for '<name>': <reader's description>".
Result<json::Value> parse_json_argument(std::string_view name, std::string_view text);

}  // namespace zelo::cli
