// Every request-and-response command of the built zelo-api against zelo-sim.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_server.hpp"
#include "support/child_process.hpp"

namespace zelo::e2e {
namespace {

using testing::ProgramResult;
using testing::run_program;
using namespace std::chrono_literals;

// Records a nonfatal failure and returns null when stdout is not JSON. Callers then see null
// rather than stopping, and iterating it yields nothing.
json::Value parsed(const ProgramResult& r) {
  auto value = json::parse(r.out);
  if (!value) {
    ADD_FAILURE() << "not JSON: " << r.out;
    return nullptr;
  }
  return std::move(*value);
}

struct Answer {
  // The first element is the command name, used as the trace label.
  std::vector<std::string> args;
  // Empty selects the whole printed value.
  std::string pointer;   // where to look in the printed result
  std::string expected;  // the compact JSON found there
};

// gtest builds a new fixture for each test, so each test gets its own SimServer and state changed
// by one test stays there. Every run goes through run() with a 20-second allowance.
class CommandsTest : public ::testing::Test {
 protected:
  ProgramResult run(const std::vector<std::string>& args) { return run_program(args, sim_.env(), std::nullopt, 20s); }
  SimServer sim_;
};

// A passing command exits 0, writes nothing to stderr, and ends stdout with a newline. The value
// at the pointer, re-serialised compactly, must match the expected text. The stats_data window
// covers three hours, both ends included.
TEST_F(CommandsTest, EveryQueryAndNotificationAnswersFromTheFixture) {
  const std::vector<Answer> answers = {
      {{"homes"}, "/1/name", R"("Lakeside cottage")"},
      {{"rooms", "1002"}, "", R"([{"room_id":2004,"name":"Porch"},{"room_id":2005,"name":"Bedroom"}])"},
      {{"device_detail", "sensor-01"}, "/status/0", R"({"code":"va_temperature","value":214})"},
      {{"model", "light-01"}, "/services/0/properties/0/code", R"("switch_led")"},
      {{"weather", "51.5072", "-0.1276", R"(["w.temp","w.humidity"])"}, "/current_weather", R"({"w.temp":14,"w.humidity":72})"},
      {{"sms", "Kettle is on"}, "", "true"},
      {{"mail", "Weekly report", "All devices online."}, "", "true"},
      {{"push", "Door", "Motion at the front door"}, "", "true"},
      {{"stats_config"}, "/0/dp_code", R"("add_ele")"},
      {{"stats_data", "plug-01", "add_ele", "SUM", "2024010106", "2024010108"}, "/values",
       R"({"2024010106":"0.112","2024010107":"0.241","2024010108":"0.135"})"},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.args.front());
    const ProgramResult r = run(answer.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with("\n"));
    const json::Value result = parsed(r);
    const json::Value::json_pointer pointer(answer.pointer);
    ASSERT_TRUE(result.contains(pointer)) << r.out;
    EXPECT_EQ(json::to_compact(result.at(pointer)), answer.expected);
  }
}

TEST_F(CommandsTest, DevicesListsTheAccountAHomeOrARoom) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> lists = {
      {{"devices"}, R"(["light-01","plug-01","sensor-01","camera-01"])"},
      {{"devices", "--home", "1002"}, R"(["camera-01"])"},
      {{"devices", "--room", "2002"}, R"(["plug-01"])"},
  };
  for (const auto& [args, ids] : lists) {
    const ProgramResult r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json::Value listed = json::Value::array();
    // Only the device ids are kept, in printed order, so the order itself is part of what is
    // checked.
    for (const json::Value& device : parsed(r)) listed.push_back(device.value("id", ""));
    EXPECT_EQ(json::to_compact(listed), ids) << json::to_compact(json::Value(args));
  }
}

// Both commands print just "true". The later detail shows the new name and the two written values.
// work_mode and temp_value keep their values and order in the status list.
TEST_F(CommandsTest, ControlAndRenameChangeWhatDeviceDetailShows) {
  const ProgramResult control = run({"control", "light-01", R"({"switch_led":false,"bright_value":800})"});
  EXPECT_EQ(control.exit_code, 0) << control.err;
  EXPECT_EQ(control.out, "true\n");
  const ProgramResult rename = run({"rename", "light-01", "Reading lamp"});
  EXPECT_EQ(rename.exit_code, 0) << rename.err;
  EXPECT_EQ(rename.out, "true\n");

  const json::Value detail = parsed(run({"device_detail", "light-01"}));
  EXPECT_EQ(detail.value("name", ""), "Reading lamp");
  EXPECT_EQ(json::to_compact(detail["status"]),
            R"([{"code":"switch_led","value":false},{"code":"work_mode","value":"white"},)"
            R"({"code":"bright_value","value":800},{"code":"temp_value","value":300}])");
}

struct Rejection {
  std::vector<std::string> args;
  // When empty, the SimServer environment's key is used unchanged.
  std::string key;  // empty: the simulator's own
  std::string first_line;
  std::string code;
  std::string suggestion;
};

// Every rejection exits 1, prints nothing on stdout, and writes five stderr lines: the error, the
// command, its arguments, the platform code and a suggestion.
TEST_F(CommandsTest, PlatformRejectionsReportCodeAndSuggestionAndExitOne) {
  const std::vector<Rejection> rejections = {
      {{"homes"}, "zl-euWrongKey42", "Error: Zelo API error 1010: token invalid", "1010",
       "Your API key is invalid or expired. Please update ZELO_API_KEY."},
      {{"voice", "Smoke alarm"}, "", "Error: Zelo API error 10011: no bound contact", "10011",
       "No bound contact for current user. Bind phone/email in Zelo App."},
      {{"device_detail", "lamp-99"}, "", "Error: Zelo API error 40000901: device does not exist", "40000901",
       "Device does not exist. Re-check device_id or refresh device list."},
  };
  for (const Rejection& rejection : rejections) {
    auto env = sim_.env();
    if (!rejection.key.empty()) env["ZELO_API_KEY"] = rejection.key;
    const ProgramResult r = run_program(rejection.args, env, std::nullopt, 20s);
    // Drops the command name. For example, {"voice","Smoke alarm"} is reported as Args: ["Smoke
    // alarm"].
    std::vector<std::string> args(rejection.args.begin() + 1, rejection.args.end());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, rejection.first_line + "\nCommand: " + rejection.args.front() +
                         "\nArgs: " + json::to_compact(json::Value(args)) + "\nZeloErrorCode: " + rejection.code +
                         "\nSuggestion: " + rejection.suggestion + "\n");
  }
}

TEST_F(CommandsTest, ServiceUnavailableIsRetriedAfterHalfASecond) {
  // The simulator answers the next request with 503 once, then normally. The request log must
  // therefore show 503 then 200, and the run must take at least the half-second wait before the
  // retry.
  sim_.admin("POST", "/_sim/http-fault", R"({"status":503,"count":1})");
  const ProgramResult r = run({"homes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(parsed(r).size(), 2u) << r.out;
  EXPECT_GE(r.elapsed, 500ms);

  std::vector<unsigned> statuses;
  for (const json::Value& request : sim_.requests_to("GET", "/v1.0/end-user/homes/all")) {
    statuses.push_back(request.value("status", 0u));
  }
  EXPECT_EQ(statuses, (std::vector<unsigned>{503, 200}));
}

}  // namespace
}  // namespace zelo::e2e
