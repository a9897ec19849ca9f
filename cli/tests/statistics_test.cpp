/*
 * Tests the hourly statistics commands. parse_hour_stamp turns a ten-digit yyyyMMddHH text into
 * hours since the start of 1970. build_stats_data_query parses both ends before checking the
 * window between them. run_stats_config and run_stats_data are driven through a CommandWire to
 * check the single request each sends. Rejected stats_data command lines go through the shared
 * helper, which expects nothing sent and exit code 2.
 */
#include "commands/statistics.hpp"

#include <gtest/gtest.h>

#include <string>

#include "command_wire.hpp"
#include "commands/hour_stamp.hpp"

namespace zelo::cli {
namespace {

using testing::CommandWire;

constexpr const char* kFormat = "stats_data start/end must use yyyyMMddHH format.";
constexpr const char* kWindow = "stats_data time window must be within 24 hours and end >= start.";

TEST(HourStamp, AcceptsEveryRealDateAndHour) {
  struct Case {
    const char* text;
    std::int64_t hours_since_1970;
  };
  // Stamps before 1970 give negative hours, so 1969-12-31 hour 23 gives -1. 19723 is the day count
  // from 1970 to 2024: 54 years of 365 days plus 13 leap days.
  const Case cases[] = {
      {"1970010100", 0},
      {"1970010223", 47},
      {"1969123123", -1},
      {"2024010100", 19723 * 24},
      {"2024022923", 19782 * 24 + 23},  // leap day
      {"2000022900", 11016 * 24},       // divisible by 400: leap
      {"9999123123", 2932896 * 24 + 23},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hour_stamp(c.text), c.hours_since_1970) << c.text;
}

TEST(HourStamp, RefusesTextsThatAreNotARealDateAndHour) {
  // Each text here is refused. The set covers days past the month's end, and 29 February in a
  // non-leap year, including 1900, which is divisible by 100 but not 400. It also covers hour 24,
  // a zero month or day, wrong lengths, separators, spaces, a sign, the letter O for zero, and
  // full-width digits.
  for (const char* text : {"2024023010", "2023022900", "1900022900", "2024043100", "2024011324", "2024130100",
                           "2024000100", "2024010000", "202401010", "20240101000", "2024-01-01", " 202401010",
                           "202401010 ", "+024010100", "x", "", "2024O10100", "２０２４０１０１００"}) {
    EXPECT_EQ(parse_hour_stamp(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(StatsDataQuery, MeasuresTheWindowInRealHours) {
  struct Case {
    const char* start;
    const char* end;
    const char* message;  // nullptr: accepted
  };
  // The window is end minus start in hours and must lie from 0 to 24 inclusive. 2024010100 to
  // 2024010201 is 25 hours and is refused, and so is an end before its start.
  const Case cases[] = {
      {"2024010100", "2024010123", nullptr},
      {"2024010100", "2024010100", nullptr},
      {"2024010100", "2024010200", nullptr},
      {"2024010100", "2024010201", kWindow},
      {"2024010110", "2024010109", kWindow},
      {"2023123120", "2024010110", nullptr},  // across the year end
      {"2023022820", "2023030120", nullptr},  // 24 h: no 29 February in 2023
      {"2024022820", "2024030120", kWindow},  // 48 h: 29 February 2024 lies between
      {"2024023010", "2024010100", kFormat},
      {"2024010100", "x", kFormat},           // format before window
      {"x", "2024010100", kFormat},
      {"2024010200", "2024013124", kFormat},  // end's format before the window
  };
  // Both texts are parsed before the window is measured, so a bad end gives the format message
  // even when start alone is valid.
  for (const auto& c : cases) {
    auto query = build_stats_data_query("dev", "dp", "SUM", c.start, c.end);
    if (c.message == nullptr) {
      EXPECT_TRUE(query) << c.start << ' ' << c.end;
    } else {
      ASSERT_FALSE(query) << c.start << ' ' << c.end;
      EXPECT_EQ(query.error().message(), c.message) << c.start << ' ' << c.end;
    }
  }
}

TEST(StatisticsWire, ConfigIsAPlainGet) {
  CommandWire wire;
  wire.server.enqueue(testing::Reply::success(R"([{"dp":"ele_usage"}])"));

  auto result = wire.run(run_stats_config, {});

  ASSERT_TRUE(result) << result.error().message();
  // The reply's result is passed on unchanged and re-serialised compactly.
  EXPECT_EQ(json::to_compact(*result), R"([{"dp":"ele_usage"}])");
  auto request = wire.only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1.0/end-user/statistics/hour/config");
}

TEST(StatisticsWire, DataSendsTheFiveParametersAsTyped) {
  CommandWire wire;

  // The sixth argument is ignored. The other five go out as query parameters exactly as typed, the
  // space in the device id included.
  ASSERT_TRUE(wire.run(run_stats_data, {"dev 123", "ele_usage", "SUM", "2024010100", "2024010123", "extra"}));

  auto request = wire.only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1.0/end-user/statistics/hour/data");
  EXPECT_EQ(request.query, (std::map<std::string, std::string>{{"dev_id", "dev 123"},
                                                                {"dp_code", "ele_usage"},
                                                                {"statistic_type", "SUM"},
                                                                {"start_time", "2024010100"},
                                                                {"end_time", "2024010123"}}));
}

TEST(StatisticsWire, RejectedWindowsSendNothingAndExitTwo) {
  // An hour of 24 fails parsing rather than rolling over to the next day.
  const testing::RejectedCommand cases[] = {
      {{"stats_data", "d", "p", "SUM", "2024011324", "2024011400"}, kFormat, 2},
      {{"stats_data", "d", "p", "SUM", "2024010100", "x"}, kFormat, 2},
      {{"stats_data", "d", "p", "SUM", "2024010100", "2024010201"}, kWindow, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    testing::expect_rejected_before_sending(c);
  }
}

}  // namespace
}  // namespace zelo::cli
