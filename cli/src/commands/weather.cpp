/*
 * Asks for recent weather at a position. The runner takes lat, lon and an optional third argument
 * of codes, and the builder checks both coordinates and the codes. Only a valid query reaches the
 * GET request.
 */
#include "commands/weather.hpp"

#include <string>

#include "commands/decimal.hpp"
#include "commands/json_argument.hpp"
#include "commands/positional.hpp"

namespace zelo::cli {
namespace {

// NaN fails both comparisons, so it is out of range too.
bool within(std::optional<double> value, double limit) { return value && *value >= -limit && *value <= limit; }

}  // namespace

Result<Query> build_weather_query(std::string_view lat, std::string_view lon,
                                  std::optional<std::string_view> codes_json) {
  // The bounds are inclusive: lat 90 or -90 passes, 90.5 fails, and any text that parse_decimal
  // rejects fails as well.
  if (!within(parse_decimal(lat), 90.0) || !within(parse_decimal(lon), 180.0)) {
    return fail("weather requires valid lat/lon ranges: lat [-90,90], lon [-180,180].");
  }
  std::string codes(kDefaultWeatherCodes);
  if (codes_json) {
    auto parsed = parse_json_argument("codes_json", *codes_json);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!parsed->is_array()) return fail("weather codes_json must be a JSON array.");
    // The array is re-serialised compactly, so ' [ "w.temp" ] ' is sent as ["w.temp"]; its
    // elements themselves are not checked.
    codes = json::to_compact(*parsed);
  }
  return Query{{"lat", std::string(lat)}, {"lon", std::string(lon)}, {"codes", std::move(codes)}};
}

Result<JsonResult> run_weather(const CommandArgs& args, CommandContext& ctx) {
  if (auto ok = require_positional(args, "weather", 2); !ok) return std::unexpected(std::move(ok.error()));
  std::optional<std::string_view> codes_json;
  if (args.positional.size() > 2) codes_json = args.positional[2];
  auto query = build_weather_query(args.positional[0], args.positional[1], codes_json);
  if (!query) return std::unexpected(std::move(query.error()));
  return ctx.api.get("/v1.0/end-user/services/weather/recent", *query);
}

}  // namespace zelo::cli
