#pragma once
// Hourly statistics.

#include <string_view>

#include "commands/command_args.hpp"

namespace zelo::cli {

// The five query parameters of stats_data, after checking that start and end are
// hour stamps (start first) and that end lies 0 to 24 hours after start.
Result<Query> build_stats_data_query(std::string_view dev_id, std::string_view dp_code, std::string_view type,
                                     std::string_view start, std::string_view end);

Result<JsonResult> run_stats_config(const CommandArgs& args, CommandContext& ctx);
Result<JsonResult> run_stats_data(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
