// Routing, the bearer check and the envelope, driven through Simulator::handle.

#include <gtest/gtest.h>

#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

constexpr const char* kApi = "/v1.0/end-user/";

json::Value body_of(const Response& response) { return parse_json(response.body); }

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

TEST(OpenApiTest, OnlyTheExactBearerKeyIsAccepted) {
  const std::string key = kKey;
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt, "", "Bearer", "Bearer ", key, "bearer " + key, "Bearer  " + key, "Bearer " + key + " ",
      "Bearer zl-euWrong1", "Basic " + key};
  Simulator sim = make_simulator();
  for (const auto& authorization : refused) {
    SCOPED_TRACE(authorization.value_or("<absent>"));
    const json::Value body = body_of(sim.handle(api_request("GET", std::string(kApi) + "homes/all", "", authorization)));
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["code"], 1010);
    EXPECT_EQ(body["msg"], "token invalid");
  }
  // The key is checked before the path: an unknown path with a wrong key is still 1010.
  EXPECT_EQ(body_of(sim.handle(api_request("GET", "/nowhere", "", "Bearer x")))["code"], 1010);
  EXPECT_EQ(body_of(sim.handle(api_request("GET", std::string(kApi) + "homes/all")))["success"], true);
}

TEST(OpenApiTest, ReadPathsAnswerFromTheFixture) {
  struct Case {
    std::string target;
    std::string pointer;   // into "result"
    std::string expected;  // JSON text
  };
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
    const json::Value result = body["result"].contains(pointer) ? body["result"].at(pointer) : json::Value(nullptr);
    const json::Value expected = parse_json(c.expected);
    if (expected.is_array() && !expected.empty()) {  // compare the ids of a device list
      ASSERT_EQ(result.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(result[i]["id"], expected[i]["id"]);
    } else {
      EXPECT_EQ(result, expected);
    }
  }
}

TEST(OpenApiTest, UnknownThingsAreRejected) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
    std::int64_t code;
  };
  const std::string api = kApi;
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
