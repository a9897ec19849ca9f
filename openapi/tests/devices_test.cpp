// The device operations: what each sends, over a scripted transport.
#include "zelo/openapi/devices.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "fake_transport.hpp"
#include "support/recording_sleeper.hpp"

namespace zelo::openapi {
namespace {

using testing::FakeTransport;
using testing::RecordingSleeper;

// Only joined with each case's path to form the expected URL; the fake transport answers without
// opening a socket.
constexpr const char* kDeviceBase = "http://127.0.0.1:9";

TEST(DevicesTest, EachOperationSendsItsRequest) {
  json::Value properties = json::Value::object();
  properties["switch_led"] = true;
  // The quotes inside this label must be escaped twice in the control body: once within the
  // properties text and again when that text becomes a JSON string value.
  properties["label"] = "a \"b\"";
  struct Case {
    const char* name;
    // Each case calls the public operation on a fresh client, so the request checked below is the
    // one that operation built.
    std::function<Result<JsonResult>(ApiClient&)> send;
    HttpRequest::Method method;
    std::string path;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"all", [](ApiClient& api) { return all_devices(api); }, HttpRequest::Method::get, "/v1.0/end-user/devices/all",
       std::nullopt},
      {"home", [](ApiClient& api) { return home_devices(api, "5053559"); }, HttpRequest::Method::get,
       "/v1.0/end-user/homes/5053559/devices", std::nullopt},
      {"room", [](ApiClient& api) { return room_devices(api, "77"); }, HttpRequest::Method::get,
       "/v1.0/end-user/homes/room/77/devices", std::nullopt},
      {"detail", [](ApiClient& api) { return device_detail(api, "light-01"); }, HttpRequest::Method::get,
       "/v1.0/end-user/devices/light-01/detail", std::nullopt},
      {"model", [](ApiClient& api) { return device_model(api, "light-01"); }, HttpRequest::Method::get,
       "/v1.0/end-user/devices/light-01/model", std::nullopt},
      // The properties travel as one string holding their compact JSON.
      {"control", [&](ApiClient& api) { return control(api, "light-01", properties); }, HttpRequest::Method::post,
       "/v1.0/end-user/devices/light-01/shadow/properties/issue",
       R"({"properties":"{\"switch_led\":true,\"label\":\"a \\\"b\\\"\"}"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSleeper sleeper;
    // The client takes ownership of the transport; the reference is taken before the move so the
    // test can still script it and read its exchanges afterwards.
    auto owned = std::make_unique<FakeTransport>();
    FakeTransport& transport = *owned;
    ApiClient api = ApiClient::with_transport(kDeviceBase, std::move(owned), sleeper);
    // One success envelope per case; the check below expects the operation to hand back only its
    // result member.
    transport.respond(200, R"({"success":true,"result":{"ok":1}})");

    auto result = to_value(c.send(api));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(json::to_compact(*result), R"({"ok":1})");
    ASSERT_EQ(transport.exchanges.size(), 1u);
    const HttpRequest& request = transport.exchanges[0].request;
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.url, kDeviceBase + c.path);
    // Compared as optionals, so the GET cases require that no body is sent at all, not merely an
    // empty one.
    EXPECT_EQ(request.json_body, c.body);
  }
}

}  // namespace
}  // namespace zelo::openapi
