/*
 * Checks three layers of the weather command. parse_decimal reads only plain signed decimal text.
 * build_weather_query rejects a bad position before it parses the codes JSON, forwards the
 * position as typed, and compacts the codes. run_weather sends a GET to a fake HTTP server through
 * CommandWire, and rejected arguments end with exit code 2.
 */
#include "commands/weather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "command_wire.hpp"
#include "commands/decimal.hpp"

namespace zelo::cli {
namespace {

using testing::CommandWire;

// Accepted forms have an optional sign, digits on either side of the point and an optional
// exponent. Overflow gives infinity, underflow gives 0, and "-0" keeps its sign bit.
TEST(Decimal, ReadsTheUsualTextFormExactly) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"39.90", 39.9},   {"+5", 5.0},        {"-180", -180.0},  {".5", 0.5},    {"5.", 5.0},
      {"-.5", -0.5},     {"1e2", 100.0},     {"1E-2", 0.01},    {"-1.5e+1", -15.0},
      {"00012.50", 12.5}, {"0", 0.0},        {"1e-400", 0.0},
  };
  // Exact equality, so "39.90" must give the same double as the literal 39.9.
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
  EXPECT_EQ(parse_decimal("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_decimal("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
}

// Rejected inputs include surrounding space, hex forms, inf and nan words, separators, doubled
// signs, a fractional exponent and multi-byte input.
TEST(Decimal, RefusesEverythingElse) {
  for (const char* text : {"", "+", "-", ".", "+.", "e5", ".e5", "1e", "1e+", "1.2.3", "1,5", "abc", " 1", "1 ",
                           "\t1", "0x10", "0x1p3", "inf", "-inf", "infinity", "nan", "NaN", "+-1", "--1", "1e5.0",
                           "1_000", "\xd9\xa1"}) {
    EXPECT_EQ(parse_decimal(text), std::nullopt) << '"' << text << '"';
  }
}

// The position is sent as typed ("+1e1" and "-0" are not rewritten). With no codes the default
// list is used. Given codes are reparsed and compacted, keeping non-string elements.
TEST(WeatherQuery, SendsTheTypedPositionAndCompactCodes) {
  struct Case {
    const char* lat;
    const char* lon;
    std::optional<std::string_view> codes_json;
    const char* codes;
  };
  const Case cases[] = {
      {"39.90", "116.40", std::nullopt, R"(["w.temp","w.humidity","w.condition","w.hour.7"])"},
      {"90", "180", R"([ "w.temp" ])", R"(["w.temp"])"},
      {"-90", "-180", "[]", "[]"},
      {"+1e1", "-0", "\n[1, {\"a\" : null}, \"\\u00e9\"]\n", R"([1,{"a":null},"é"])"},
  };
  for (const auto& c : cases) {
    auto query = build_weather_query(c.lat, c.lon, c.codes_json);
    ASSERT_TRUE(query) << query.error().message();
    EXPECT_EQ(*query, (Query{{"lat", c.lat}, {"lon", c.lon}, {"codes", c.codes}}));
  }
}

// The position is checked first: lat 200 with bad JSON still gets the position message. "1e400"
// becomes infinity and fails the range. Non-array JSON gets its own message, and parse errors,
// including trailing text as in "[] []", carry the parser's description.
TEST(WeatherQuery, ChecksPositionBeforeCodes) {
  const std::string position = "weather requires valid lat/lon ranges: lat [-90,90], lon [-180,180].";
  const std::string not_array = "weather codes_json must be a JSON array.";
  struct Case {
    const char* lat;
    const char* lon;
    std::optional<std::string_view> codes_json;
    std::string message;
  };
  const Case cases[] = {
      {"90.0001", "0", std::nullopt, position},
      {"0", "180.5", std::nullopt, position},
      {"-90.5", "0", std::nullopt, position},
      {"0", "-181", std::nullopt, position},
      {"abc", "10", std::nullopt, position},
      {" 10", "10", std::nullopt, position},
      {"NaN", "10", std::nullopt, position},
      {"inf", "10", std::nullopt, position},
      {"10", "1e400", std::nullopt, position},
      {"200", "10", "not json", position},
      {"10", "10", R"({"a":1})", not_array},
      {"10", "10", R"("w.temp")", not_array},
      {"10", "10", "[", "Invalid JSON for 'codes_json': " + json::parse("[").error().description},
      {"10", "10", "[] []", "Invalid JSON for 'codes_json': " + json::parse("[] []").error().description},
  };
  for (const auto& c : cases) {
    auto query = build_weather_query(c.lat, c.lon, c.codes_json);
    ASSERT_FALSE(query) << c.lat << ' ' << c.lon;
    EXPECT_EQ(query.error().message(), c.message) << c.lat << ' ' << c.lon;
  }
}

// The success reply's result member is the command's value, and the request carries the default
// codes in the query with an empty body.
TEST(WeatherWire, GetsRecentWeatherWithTheQuery) {
  CommandWire wire;
  wire.server.enqueue(testing::Reply::success(R"({"w.temp":21})"));

  auto result = wire.run(run_weather, {"39.90", "116.40"});

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(json::to_compact(*result), R"({"w.temp":21})");
  auto request = wire.only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1.0/end-user/services/weather/recent");
  EXPECT_EQ(request.query, (std::map<std::string, std::string>{
                               {"lat", "39.90"},
                               {"lon", "116.40"},
                               {"codes", R"(["w.temp","w.humidity","w.condition","w.hour.7"])"}}));
  EXPECT_EQ(request.body, "");
}

// Each case gives the arguments, the expected message and exit code 2; the helper checks the run
// against them.
TEST(WeatherWire, RejectedParametersSendNothingAndExitTwo) {
  const testing::RejectedCommand cases[] = {
      {{"weather", "abc", "10"}, "weather requires valid lat/lon ranges: lat [-90,90], lon [-180,180].", 2},
      {{"weather", "200", "10", "not json"}, "weather requires valid lat/lon ranges: lat [-90,90], lon [-180,180].",
       2},
      {{"weather", "10", "10", R"({"a":1})"}, "weather codes_json must be a JSON array.", 2},
      {{"weather", "10", "10", "["}, "Invalid JSON for 'codes_json': " + json::parse("[").error().description, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    testing::expect_rejected_before_sending(c);
  }
}

}  // namespace
}  // namespace zelo::cli
