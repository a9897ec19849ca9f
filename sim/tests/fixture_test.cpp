// The shipped fixture, fixture checking and the command line.

#include <gtest/gtest.h>

#include <set>

#include "fixture_path.hpp"
#include "options.hpp"
#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

// The shipped fixture is loaded from the source tree with the fixed test clock. get sends the
// fixture's own key as a bearer and returns only the result member.
TEST(FixtureTest, TheShippedFixtureHasWhatTheTourNeeds) {
  auto fixture = load_fixture(ZELO_SIM_SOURCE_FIXTURE);
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  Simulator sim(*fixture, [] { return kNow; });
  const auto get = [&](const std::string& path) {
    const Request request = api_request("GET", "/v1.0/end-user/" + path, "", "Bearer " + sim.api_key());
    return parse_json(sim.handle(request).body)["result"];
  };

  const json::Value homes = get("homes/all");
  ASSERT_EQ(homes.size(), 2u);
  // Each of the two homes must list at least one room.
  for (const json::Value& home : homes) EXPECT_FALSE(get("homes/" + id_text(home["home_id"]) + "/rooms").empty());

  std::set<std::string> categories;
  // Every device needs a model with services, and the four categories seen must be exactly camera,
  // light, plug and sensor.
  for (const json::Value& device : get("devices/all")) {
    categories.insert(device["category"].get<std::string>());
    EXPECT_TRUE(get("devices/" + device["id"].get<std::string>() + "/model").contains("services"));
  }
  EXPECT_EQ(categories, (std::set<std::string>{"camera", "light", "plug", "sensor"}));
  EXPECT_FALSE(get("statistics/hour/config").empty());

  const auto notify = [&](const std::string& channel, const std::string& body) {
    const Request request =
        api_request("POST", "/v1.0/end-user/services/" + channel + "/self-send", body, "Bearer " + sim.api_key());
    return parse_json(sim.handle(request).body);
  };
  // Sms, mail and push succeed with the contacts in the fixture, while voice answers
  // kNoBoundContact.
  EXPECT_EQ(notify("sms", R"({"message":"m"})")["success"], true);
  EXPECT_EQ(notify("mail", R"({"subject":"s","content":"c"})")["success"], true);
  EXPECT_EQ(notify("push", R"({"subject":"s","content":"c"})")["success"], true);
  EXPECT_EQ(notify("voice", R"({"message":"m"})")["code"], kNoBoundContact);
}

// Each case edits a fresh copy of the test fixture at one JSON pointer and expects parse_fixture
// to fail. The error must name the top-level member that holds the bad value.
TEST(FixtureTest, BrokenFixturesAreRefusedWithTheFaultyMember) {
  struct Case {
    std::string pointer;
    std::string value;  // JSON text
    std::string named;  // expected in the message
  };
  const std::vector<Case> cases = {
      {"/api_key", R"("zl-xx1234")", "api_key"},  // unknown data centre
      {"/api_key", R"("eu1234567")", "api_key"},  // no key marker
      {"/api_key", R"("zl-eu")", "api_key"},
      {"/api_key", R"("zl-eu12_4")", "api_key"},
      {"/homes/0/rooms", "{}", "homes"},
      {"/devices/0/room_id", "21", "devices"},  // a room of the other home
      {"/devices/1/id", R"("lamp")", "devices"},
      {"/devices/0/product_id", R"("p-none")", "devices"},
      {"/devices/0/status/0/code", R"("unknown_dp")", "devices"},
      {"/devices/0/online", R"("yes")", "devices"},
      {"/statistics/0/hourly", R"(["1"])", "statistics"},
      {"/statistics/0/dev_id", R"("nope")", "statistics"},
      {"/captures/max_pic_count", "0", "captures"},
      {"/ticker/online_device", R"("nope")", "ticker"},
      {"/contacts", "[]", "contacts"},
  };
  // The fixture is parsed again for each case, so only one edit is ever present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer + " = " + c.value);
    json::Value fixture = parse_json(kFixture);
    fixture[json::Value::json_pointer(c.pointer)] = parse_json(c.value);
    const auto checked = parse_fixture(json::to_compact(fixture));
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().find(c.named), std::string::npos) << checked.error();
  }
  // Text that is not JSON and a file that does not exist both fail without a value.
  EXPECT_FALSE(parse_fixture("{").has_value());
  EXPECT_FALSE(load_fixture("/nonexistent/fixture.json").has_value());
}

// For a binary at <prefix>/bin, find_fixture tries <prefix>/share/zelo-sim/fixture.json before a
// fixture.json beside the binary, using the given callback to test whether each file exists.
TEST(FixturePathTest, AnInstallPrefixComesBeforeTheBuildTreeCopy) {
  struct Case {
    std::set<std::string> present;
    std::string found;  // empty: none
  };
  const std::string installed = "/opt/z/share/zelo-sim/fixture.json";
  const std::string beside = "/opt/z/bin/fixture.json";
  const std::vector<Case> cases = {
      {{installed, beside}, installed},
      {{beside}, beside},
      {{"/opt/z/fixture.json", "/opt/z/bin/share/zelo-sim/fixture.json"}, ""},
  };
  for (const Case& c : cases) {
    const auto found = find_fixture("/opt/z/bin/zelo-sim",
                                    [&](const std::filesystem::path& p) { return c.present.contains(p.string()); });
    if (c.found.empty()) {
      ASSERT_FALSE(found.has_value());
      EXPECT_NE(found.error().find(installed), std::string::npos) << found.error();
      EXPECT_NE(found.error().find(beside), std::string::npos) << found.error();
      EXPECT_NE(found.error().find("--fixture"), std::string::npos) << found.error();
    } else {
      EXPECT_EQ(found.value_or(""), c.found);
    }
  }
}

// The defaults are port 0, no fixture path and a tick every 5000 ms, and a tick-ms of 0 is
// accepted.
TEST(OptionsTest, ParsesTheCommandLine) {
  const auto parse = [](std::vector<std::string_view> args) { return parse_options(args); };
  const auto defaults = parse({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->port, 0);
  EXPECT_FALSE(defaults->fixture.has_value());
  EXPECT_EQ(defaults->tick_ms, 5000u);

  const auto given = parse({"--port", "8080", "--fixture", "/tmp/f.json", "--tick-ms", "0"});
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->port, 8080);
  EXPECT_EQ(given->fixture, "/tmp/f.json");
  EXPECT_EQ(given->tick_ms, 0u);
  EXPECT_TRUE(parse({"--help"})->help);

  // A missing value, a port above 65535, a negative port, trailing characters, an empty value, an
  // unknown option and a bare positional argument are each refused.
  for (const auto& bad : std::vector<std::vector<std::string_view>>{
           {"--port"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"}, {"--tick-ms", ""}, {"--fixture", ""},
           {"--verbose"}, {"8080"}}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad[0];
  }
}

}  // namespace
}  // namespace zelo::sim
