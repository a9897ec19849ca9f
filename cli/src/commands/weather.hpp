#pragma once
// Weather query.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<json::Value> run_weather(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
