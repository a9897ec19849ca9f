/*
 * Fetches hourly statistics. The config runner is a plain GET. The data runner needs five
 * positional arguments and validates the time window before any request is sent.
 */
#include "commands/statistics.hpp"

#include <string>

#include "commands/hour_stamp.hpp"
#include "commands/positional.hpp"

namespace zelo::cli {

Result<Query> build_stats_data_query(std::string_view dev_id, std::string_view dp_code, std::string_view type,
                                     std::string_view start, std::string_view end) {
  constexpr std::string_view kFormatError = "stats_data start/end must use yyyyMMddHH format.";
  const auto start_hour = parse_hour_stamp(start);
  if (!start_hour) return fail(std::string(kFormatError));
  const auto end_hour = parse_hour_stamp(end);
  if (!end_hour) return fail(std::string(kFormatError));
  // The stamps are read as hour counts. An end one day after the start gives 24 and passes, one
  // hour more gives 25 and fails, and an end before the start gives a negative window.
  const std::int64_t window = *end_hour - *start_hour;
  if (window < 0 || window > 24) return fail("stats_data time window must be within 24 hours and end >= start.");
  // The stamps go out exactly as the caller wrote them; only their parsed values were checked.
  return Query{{"dev_id", std::string(dev_id)},
               {"dp_code", std::string(dp_code)},
               {"statistic_type", std::string(type)},
               {"start_time", std::string(start)},
               {"end_time", std::string(end)}};
}

Result<JsonResult> run_stats_config(const CommandArgs&, CommandContext& ctx) {
  return ctx.api.get("/v1.0/end-user/statistics/hour/config");
}

Result<JsonResult> run_stats_data(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "stats_data", 5); !ok) return std::unexpected(std::move(ok.error()));
  const auto& p = args.positional;
  auto query = build_stats_data_query(p[0], p[1], p[2], p[3], p[4]);
  if (!query) return std::unexpected(std::move(query.error()));
  return ctx.api.get("/v1.0/end-user/statistics/hour/data", *query);
}

}  // namespace zelo::cli
