#pragma once
// Hourly statistics.

#include "commands/command_args.hpp"

namespace zelo::cli {

Result<json::Value> run_stats_config(const CommandArgs& args, CommandContext& ctx);
Result<json::Value> run_stats_data(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
