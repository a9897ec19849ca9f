#pragma once
// Device control and rename.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<json::Value> run_control(const CommandArgs& args, CommandContext& ctx);
Result<json::Value> run_rename(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
