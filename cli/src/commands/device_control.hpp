#pragma once
// Device control and rename.

#include <string_view>

#include "commands/command_args.hpp"

namespace zelo::cli {

// {"properties": "<compact JSON of the object>"}; errors when the text is not one
// JSON document or not an object.
Result<json::Value> build_control_body(std::string_view properties_json);

// {"name": new_name}
json::Value build_rename_body(std::string_view new_name);

Result<JsonResult> run_control(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_rename(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
