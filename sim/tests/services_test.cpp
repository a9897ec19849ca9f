// Notifications, statistics and weather answers.

#include <gtest/gtest.h>

#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

// Sends an authorised GET under the API prefix and parses the body. The target may carry a query
// string.
json::Value get(Simulator& sim, const std::string& target) {
  return parse_json(sim.handle(api_request("GET", "/v1.0/end-user/" + target)).body);
}

TEST(ServicesTest, NotificationsSucceedOnlyForBoundContacts) {
  struct Case {
    std::string channel;
    std::string body;
    json::Value code;  // null: success
  };
  // The outcomes follow the fixture's contacts. sms and push hold values; voice is null and mail
  // is an empty string, and both count as unbound. The last three bodies lack "message", lack
  // "content", or give a number for content.
  const std::vector<Case> cases = {
      {"sms", R"({"message":"hi"})", nullptr},
      {"push", R"({"subject":"s","content":"c"})", nullptr},
      {"voice", R"({"message":"hi"})", kNoBoundContact},             // contact null
      {"mail", R"({"subject":"s","content":"c"})", kNoBoundContact},  // contact empty
      {"sms", R"({"text":"hi"})", kParamIllegal},
      {"push", R"({"subject":"s"})", kParamIllegal},
      {"mail", R"({"subject":"s","content":1})", kParamIllegal},
  };
  Simulator sim = make_simulator();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " " + c.body);
    const json::Value body =
        parse_json(sim.handle(api_request("POST", "/v1.0/end-user/services/" + c.channel + "/self-send", c.body)).body);
    if (c.code.is_null()) {
      EXPECT_EQ(body["result"], true) << body;
    } else {
      EXPECT_EQ(body["code"], c.code) << body;
    }
  }
}

TEST(ServicesTest, StatisticsGiveOneValuePerHourAcrossTheDayBoundary) {
  Simulator sim = make_simulator();
  // The query parameters arrive out of order, so they are matched by name. The window runs from
  // hour 22 of one day to hour 01 of the next, both ends included, giving four points. Each value
  // is the fixture's hourly entry for that hour of day: "22", "23", "0", "1".
  const json::Value body = get(sim,
                               "statistics/hour/data?end_time=2024010101&dev_id=lamp&statistic_type=SUM"
                               "&start_time=2023123122&dp_code=switch_led");
  EXPECT_EQ(body["result"]["values"], parse_json(R"({"2023123122":"22","2023123123":"23","2024010100":"0",
                                                     "2024010101":"1"})"));
  EXPECT_EQ(body["result"]["unit"], "h");

  // From hour 00 to hour 00 of the next day, both ends included, holds 25 points and is still
  // accepted.
  const json::Value day = get(sim,
                              "statistics/hour/data?dev_id=lamp&dp_code=switch_led&statistic_type=SUM"
                              "&start_time=2024010100&end_time=2024010200");
  EXPECT_EQ(day["result"]["values"].size(), 25u);
}

TEST(ServicesTest, StatisticsRefuseBadWindowsAndUnknownSeries) {
  struct Case {
    std::string query;
    std::int64_t code;
  };
  const std::string series = "dev_id=lamp&dp_code=switch_led&statistic_type=SUM";
  // Refused windows, in order: one hour longer than the accepted day above; an end before its
  // start; a day that does not exist; hour 24; a nine-digit start; and a missing end. The AVG case
  // fails because the fixture configures only SUM for lamp. The cam case fails because cam has no
  // series at all.
  const std::vector<Case> cases = {
      {series + "&start_time=2024010100&end_time=2024010201", kParamIllegal},  // 25 hours
      {series + "&start_time=2024010110&end_time=2024010109", kParamIllegal},
      {series + "&start_time=2024023010&end_time=2024023011", kParamIllegal},  // 30 February
      {series + "&start_time=2024011324&end_time=2024011400", kParamIllegal},
      {series + "&start_time=202401010&end_time=2024010100", kParamIllegal},
      {series + "&start_time=2024010100", kParamIllegal},
      {"dev_id=nope&dp_code=switch_led&statistic_type=SUM&start_time=2024010100&end_time=2024010101",
       kDeviceNotFound},
      {"dev_id=lamp&dp_code=switch_led&statistic_type=AVG&start_time=2024010100&end_time=2024010101",
       kStatisticsNotConfigured},
      {"dev_id=cam&dp_code=switch_led&statistic_type=SUM&start_time=2024010100&end_time=2024010101",
       kStatisticsNotConfigured},
  };
  Simulator sim = make_simulator();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(get(sim, "statistics/hour/data?" + c.query)["code"], c.code);
  }
}

TEST(ServicesTest, WeatherAnswersTheRequestedCodes) {
  Simulator sim = make_simulator();
  // codes=["w.temp","w.hour.2","w.unknown"], form-encoded as zelo-api sends it.
  const json::Value body = get(sim,
                               "services/weather/recent?codes=%5B%22w.temp%22%2C%22w.hour.2%22%2C%22w.unknown%22%5D"
                               "&lat=39.90&lon=-116.40");
  ASSERT_EQ(body["success"], true) << body;
  const json::Value& result = body["result"];
  EXPECT_EQ(result["location"], parse_json(R"({"lat":39.9,"lon":-116.4,"city":"Town"})"));
  EXPECT_EQ(result["current_weather"], parse_json(R"({"w.temp":14})"));
  EXPECT_EQ(result["hourly_forecast"],
            parse_json(R"([{"time":1704067200,"w.temp":14},{"time":1704070800,"w.temp":13}])"));
}

TEST(ServicesTest, WeatherRefusesBadPositionsAndCodes) {
  const std::string codes = "codes=%5B%5D";
  // Refused queries, in order: latitude past 90; longitude below -180; non-numeric text; "+1+";
  // nan; a missing lat; missing codes; codes given as an object; and an array holding a number.
  const std::vector<std::string> queries = {
      "lat=90.5&lon=0&" + codes, "lat=0&lon=-180.1&" + codes, "lat=abc&lon=0&" + codes, "lat=+1+&lon=0&" + codes,
      "lat=nan&lon=0&" + codes,  "lon=0&" + codes,            "lat=0&lon=0",            "lat=0&lon=0&codes=%7B%7D",
      "lat=0&lon=0&codes=%5B1%5D",
  };
  Simulator sim = make_simulator();
  // The inclusive edges -90 and 180 are accepted, as is an empty codes array.
  EXPECT_EQ(get(sim, "services/weather/recent?lat=-90&lon=180&" + codes)["success"], true);
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    EXPECT_EQ(get(sim, "services/weather/recent?" + query)["code"], kParamIllegal);
  }
}

}  // namespace
}  // namespace zelo::sim
