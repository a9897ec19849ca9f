// control and rename: what they change, what they push, and what they refuse.

#include <gtest/gtest.h>

#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

// Control path for the fixture's device "lamp".
const std::string kControl = "/v1.0/end-user/devices/lamp/shadow/properties/issue";

// Reads the state back through the API itself, so the tests see what a client would see.
json::Value lamp_status(Simulator& sim) {
  const Response detail = sim.handle(api_request("GET", "/v1.0/end-user/devices/lamp/detail"));
  return parse_json(detail.body)["result"]["status"];
}

TEST(AccountTest, ControlChangesTheStateAndPushesOnePropertyEvent) {
  Simulator sim = make_simulator();
  const Response response =
      sim.handle(api_request("POST", kControl, control_body(R"({"bright_value":80,"work_mode":"colour"})")));
  EXPECT_EQ(parse_json(response.body)["result"], true) << response.body;

  ASSERT_EQ(response.broadcasts.size(), 1u);
  // Compared as exact text, so member order and number formatting of the pushed event are checked
  // too.
  EXPECT_EQ(response.broadcasts[0],
            R"({"eventType":"devicePropertyChange","data":{"devId":"lamp","status":[)"
            R"({"code":"bright_value","value":80,"time":1704067200000},)"
            R"({"code":"work_mode","value":"colour","time":1704067200000}]},"ts":1704067200000})");
  // Known codes change in place; a code the device had not reported yet is added.
  EXPECT_EQ(lamp_status(sim), parse_json(R"([{"code":"switch_led","value":true},{"code":"bright_value","value":80},
                                              {"code":"work_mode","value":"colour"}])"));
}

TEST(AccountTest, ControlRefusesWhatTheModelDoesNotAllowAndChangesNothing) {
  struct Case {
    std::string body;
    std::int64_t code;
  };
  // Each case must be refused with the given code and must push nothing.
  const std::vector<Case> cases = {
      {control_body(R"({"nope":1})"), kDataPointRejected},
      {control_body(R"({"power":1})"), kDataPointRejected},  // read-only
      {control_body(R"({"switch_led":1})"), kDataPointRejected},
      {control_body(R"({"bright_value":9})"), kDataPointRejected},
      {control_body(R"({"bright_value":101})"), kDataPointRejected},
      {control_body(R"({"bright_value":50.5})"), kDataPointRejected},
      {control_body(R"({"bright_value":"50"})"), kDataPointRejected},
      {control_body(R"({"work_mode":"scene"})"), kDataPointRejected},
      {control_body(R"({"label":3})"), kDataPointRejected},
      {control_body(R"({"switch_led":false,"nope":1})"), kDataPointRejected},  // all or nothing
      {control_body("{}"), kParamIllegal},
      {control_body("[1]"), kParamIllegal},
      {control_body("{"), kParamIllegal},
      {R"({"properties":{"switch_led":false}})", kParamIllegal},  // must be JSON text, not an object
      {"{}", kParamIllegal},
  };
  Simulator sim = make_simulator();
  const json::Value before = lamp_status(sim);
  // One simulator serves every case, so a refusal that changed state would show up in the final
  // comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Response response = sim.handle(api_request("POST", kControl, c.body));
    EXPECT_EQ(parse_json(response.body)["code"], c.code) << response.body;
    EXPECT_TRUE(response.broadcasts.empty());
  }
  // Holds even for the mixed body, showing that a valid property is not applied when another is
  // refused.
  EXPECT_EQ(lamp_status(sim), before);
}

TEST(AccountTest, RenameChangesTheNameEverywhere) {
  Simulator sim = make_simulator();
  // The quote and the non-ASCII letter check that the name survives escaping into the event and
  // the device list.
  const Response response =
      sim.handle(api_request("POST", "/v1.0/end-user/devices/lamp/attribute", R"({"name":"Lampe \"Ä\""})"));
  EXPECT_EQ(parse_json(response.body)["result"], true);
  ASSERT_EQ(response.broadcasts.size(), 1u);
  EXPECT_EQ(parse_json(response.broadcasts[0])["eventType"], "deviceNameUpdate");

  const json::Value all = parse_json(sim.handle(api_request("GET", "/v1.0/end-user/devices/all")).body);
  EXPECT_EQ(all["result"][0]["name"], "Lampe \"Ä\"");

  // An empty name, a non-string name and a missing name are each refused.
  for (const char* body : {R"({"name":""})", R"({"name":7})", R"({"title":"x"})"}) {
    SCOPED_TRACE(body);
    const Response refused = sim.handle(api_request("POST", "/v1.0/end-user/devices/lamp/attribute", body));
    EXPECT_EQ(parse_json(refused.body)["code"], kParamIllegal);
  }
}

}  // namespace
}  // namespace zelo::sim
