// Routing, the bearer check and the envelope, driven through Simulator::handle.

#include <gtest/gtest.h>

#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

constexpr const char* kApi = "/v1.0/end-user/";

json::Value body_of(const Response& response) { return parse_json(response.body); }

// The same Simulator answers both requests, and its clock lambda always returns kNow, so the "t"
// field is fixed and whole bodies can be compared as text. Success puts the payload under
// "result"; failure replaces it with "code" and "msg".
TEST(OpenApiTest, EnvelopesCarrySuccessResultAndTime) {
  Simulator sim = make_simulator();
  const Response ok = sim.handle(api_request("GET", std::string(kApi) + "devices/lamp/detail"));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_TRUE(ok.body.starts_with(R"({"success":true,"result":{"id":"lamp",)")) << ok.body;
  EXPECT_TRUE(ok.body.ends_with(R"(,"t":1704067200000})")) << ok.body;

  const Response missing = sim.handle(api_request("GET", std::string(kApi) + "devices/nope/detail"));
  EXPECT_EQ(missing.body, R"({"success":false,"code":40000901,"msg":"device does not exist","t":1704067200000})");
}

// Each refused value differs from the accepted "Bearer <key>" in one way: absent header, empty
// text, scheme without key, bare key, lowercase scheme, doubled space, trailing space, a wrong
// key, or another scheme. So the check allows no trimming, case folding or extra whitespace.
TEST(OpenApiTest, OnlyTheExactBearerKeyIsAccepted) {
  const std::string key = kKey;
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt, "", "Bearer", "Bearer ", key, "bearer " + key, "Bearer  " + key, "Bearer " + key + " ",
      "Bearer zl-euWrong1", "Basic " + key};
  Simulator sim = make_simulator();
  for (const auto& authorization : refused) {
    SCOPED_TRACE(authorization.value_or("<absent>"));
    // homes/all is a valid route, so the 1010 answer can only come from the key check.
    const json::Value body = body_of(sim.handle(api_request("GET", std::string(kApi) + "homes/all", "", authorization)));
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["code"], 1010);
    EXPECT_EQ(body["msg"], "token invalid");
  }
  // The key is checked before the path: an unknown path with a wrong key is still 1010.
  EXPECT_EQ(body_of(sim.handle(api_request("GET", "/nowhere", "", "Bearer x")))["code"], 1010);
  // api_request defaults to the right key, so this shows the same simulator still accepts after
  // all the refusals.
  EXPECT_EQ(body_of(sim.handle(api_request("GET", std::string(kApi) + "homes/all")))["success"], true);
}

TEST(OpenApiTest, ReadPathsAnswerFromTheFixture) {
  struct Case {
    std::string target;
    // An empty pointer selects the whole result.
    std::string pointer;   // into "result"
    std::string expected;  // JSON text
  };
  // Home ids appear as both the number 1 and the string "h2", as in the fixture. "la%6Dp" checks
  // that an escaped ordinary letter is decoded before the device lookup.
  const std::vector<Case> cases = {
      {"homes/all", "/1/home_id", R"("h2")"},
      {"homes/all", "/0/rooms", "null"},  // rooms are listed per home, not here
      {"homes/1/rooms", "/1/name", R"("Study")"},
      {"homes/h2/rooms", "/0/room_id", "21"},
      {"homes/1/devices", "", R"([{"id":"lamp"}])"},
      {"homes/room/21/devices", "", R"([{"id":"cam"}])"},
      {"homes/room/12/devices", "", "[]"},
      {"devices/all", "/1/id", R"("cam")"},
      {"devices/la%6Dp/detail", "/name", R"("Lamp")"},
      {"devices/lamp/model", "/services/0/properties/0/code", R"("switch_led")"},
      {"statistics/hour/config", "/0/dp_code", R"("switch_led")"},
      {"statistics/hour/config", "/0/hourly", "null"},
  };
  Simulator sim = make_simulator();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.pointer);
    const json::Value body = body_of(sim.handle(api_request("GET", kApi + c.target)));
    ASSERT_EQ(body["success"], true) << body;
    const json::Value::json_pointer pointer(c.pointer);
    // A pointer that the result lacks becomes null, which is how the "null" cases assert that a
    // key is absent; at() alone would throw.
    const json::Value result = body["result"].contains(pointer) ? body["result"].at(pointer) : json::Value(nullptr);
    const json::Value expected = parse_json(c.expected);
    // Device lists are compared by id only, so the table need not repeat every field. An empty
    // expected array takes the exact comparison, which is how room 12, holding no device, must
    // answer "[]".
    if (expected.is_array() && !expected.empty()) {  // compare the ids of a device list
      ASSERT_EQ(result.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(result[i]["id"], expected[i]["id"]);
    } else {
      EXPECT_EQ(result, expected);
    }
  }
}

// An id holding "/", "+" or "#" reaches its device when each path segment is percent-encoded
// on its own; a raw "/" still splits the path, so such an id sent unescaped finds no route.
TEST(OpenApiTest, EscapedSegmentsReachIdsWithReservedCharacters) {
  // The extra devices go through parse_fixture like the built-in account, so they pass the same
  // validation. The plug reuses the p-lamp model so control has properties to check against.
  json::Value account = test_fixture();
  account["devices"].push_back(parse_json(R"({"id": "plug/02+#", "name": "Plug", "category": "light",
      "product_id": "p-lamp", "home_id": 1, "room_id": 12, "online": true,
      "status": [{"code": "switch_led", "value": false}]})"));
  account["devices"].push_back(parse_json(R"({"id": "cam/2+#", "name": "Cam 2", "category": "camera",
      "product_id": "p-cam", "home_id": "h2", "room_id": 21, "online": true, "status": []})"));
  auto fixture = parse_fixture(json::to_compact(account));
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  // Built directly rather than by make_simulator because the fixture differs; the clock is the
  // same.
  Simulator sim(std::move(*fixture), [] { return kNow; });
  const std::string api = kApi;

  // The same id in three spellings: uppercase hex, lowercase hex, and a literal "+". Hex case is
  // ignored, and a "+" in a path segment is kept, not read as a space.
  for (const std::string id : {"plug%2F02%2B%23", "plug%2f02%2b%23", "plug%2F02+%23"}) {
    SCOPED_TRACE(id);
    const json::Value detail = body_of(sim.handle(api_request("GET", api + "devices/" + id + "/detail")));
    EXPECT_EQ(detail["result"]["id"], "plug/02+#") << detail;
    const json::Value model = body_of(sim.handle(api_request("GET", api + "devices/" + id + "/model")));
    EXPECT_EQ(model["success"], true) << model;
  }

  const Response control = sim.handle(api_request(
      "POST", api + "devices/plug%2F02%2B%23/shadow/properties/issue", control_body(R"({"switch_led":true})")));
  EXPECT_EQ(body_of(control)["success"], true) << control.body;
  // Exactly one broadcast follows the control, and it must name the decoded id rather than the
  // escaped one.
  ASSERT_EQ(control.broadcasts.size(), 1u);
  EXPECT_NE(control.broadcasts[0].find(R"("devId":"plug/02+#")"), std::string::npos) << control.broadcasts[0];
  // Reading the detail back shows the change was stored under the decoded id: the added plug
  // started with switch_led false.
  const json::Value status =
      body_of(sim.handle(api_request("GET", api + "devices/plug%2F02%2B%23/detail")))["result"]["status"];
  EXPECT_EQ(status[0]["value"], true) << status;

  const json::Value capture = body_of(sim.handle(
      api_request("POST", api + "ipc/cam%2F2%2B%23/capture/allocate",
                  wrapped("capture_json", {{"device_id", "cam/2+#"}, {"capture_type", "PIC"}}))));
  EXPECT_EQ(capture["success"], true) << capture;

  // The first target splits at its raw "/" into more segments than any route has. The second
  // escapes "+" and "#" but not "/", so it splits the same way. Both give HTTP 404.
  for (const std::string target : {"devices/plug/02+#/detail", "devices/plug/02%2B%23/detail"}) {
    const Response raw = sim.handle(api_request("GET", api + target));
    EXPECT_EQ(raw.status, 404u) << target;
    EXPECT_EQ(body_of(raw)["code"], kPathNotFound) << target;
  }
}

// Two kinds of failure are covered. Lookup and parameter faults keep HTTP 200 and show only in the
// envelope code. Routing faults give 404 for no route and 405 for a known path with the wrong
// method, both with kPathNotFound.
TEST(OpenApiTest, UnknownThingsAreRejected) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
    std::int64_t code;
  };
  const std::string api = kApi;
  // "homes//devices" still matches the route with an empty home id and fails as an unknown home.
  // "lamp" exists but its capture is refused with kCaptureUnsupported. An attribute body that is
  // not JSON ("name=x"), or is an array, gives kParamIllegal.
  const std::vector<Case> cases = {
      {"GET", api + "homes/9/rooms", "", 200, kHomeNotFound},
      {"GET", api + "homes//devices", "", 200, kHomeNotFound},
      {"GET", api + "homes/room/99/devices", "", 200, kRoomNotFound},
      {"GET", api + "devices/nope/detail", "", 200, kDeviceNotFound},
      {"GET", api + "devices/lamp%2Fx/detail", "", 200, kDeviceNotFound},  // an escaped "/" stays in the id
      {"GET", api + "devices/nope/model", "", 200, kDeviceNotFound},
      {"POST", api + "devices/nope/shadow/properties/issue", control_body(R"({"switch_led":true})"), 200,
       kDeviceNotFound},
      {"POST", api + "devices/nope/attribute", R"({"name":"x"})", 200, kDeviceNotFound},
      {"POST", api + "ipc/nope/capture/allocate", R"({"capture_json":"{}"})", 200, kDeviceNotFound},
      {"POST", api + "ipc/lamp/capture/allocate", R"({"capture_json":"{}"})", 200, kCaptureUnsupported},
      {"POST", api + "devices/lamp/attribute", "name=x", 200, kParamIllegal},
      {"POST", api + "devices/lamp/attribute", "[]", 200, kParamIllegal},
      {"POST", api + "services/fax/self-send", R"({"message":"x"})", 404, kPathNotFound},
      {"GET", api + "homes/1/rooms/extra", "", 404, kPathNotFound},
      {"GET", "/v2.0/end-user/homes/all", "", 404, kPathNotFound},
      {"GET", "/", "", 404, kPathNotFound},
      {"POST", api + "homes/all", "{}", 405, kPathNotFound},
      {"GET", api + "devices/lamp/attribute", "", 405, kPathNotFound},
  };
  Simulator sim = make_simulator();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Response response = sim.handle(api_request(c.method, c.target, c.body));
    EXPECT_EQ(response.status, c.status);
    const json::Value body = body_of(response);
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["code"], c.code) << body;
  }
}

}  // namespace
}  // namespace zelo::sim
