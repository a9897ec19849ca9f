#pragma once
// Weather query.

#include <optional>
#include <string_view>

#include "commands/command_args.hpp"

namespace zelo::cli {

// The codes sent when none are given.
inline constexpr std::string_view kDefaultWeatherCodes = R"(["w.temp","w.humidity","w.condition","w.hour.7"])";

// The query {lat, lon, codes} after checking the position, then the optional codes_json.
Result<Query> build_weather_query(std::string_view lat, std::string_view lon,
                                  std::optional<std::string_view> codes_json);

Result<JsonResult> run_weather(const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
