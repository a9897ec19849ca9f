#pragma once
// Live device events as JSON lines.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<json::Value> run_subscribe(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
