/*
 * Tests for the device-control commands. build_control_body takes the properties_json argument,
 * which must be exactly one JSON object, and puts it into the request body as compact JSON text
 * under "properties". The wire tests run run_control and run_rename through CommandWire against a
 * fake server and inspect the single request it saw. The last test runs the whole program to show
 * that a rejected argument exits 2 with nothing sent.
 */
#include "commands/device_control.hpp"

#include <gtest/gtest.h>

#include <string>

#include "command_wire.hpp"

namespace zelo::cli {
namespace {

using testing::CommandWire;

TEST(ControlBody, CarriesTheObjectAsCompactTextInArgumentOrder) {
  struct Case {
    const char* properties_json;
    const char* body;
  };
  const Case cases[] = {
      {R"({"switch_led": true})", R"({"properties":"{\"switch_led\":true}"})"},
      {R"({"b":1,"a":2})", R"({"properties":"{\"b\":1,\"a\":2}"})"},
      {R"({"n": 1e2, "m": -0.5, "k": 18446744073709551615})",
       R"({"properties":"{\"n\":100.0,\"m\":-0.5,\"k\":18446744073709551615}"})"},
      {R"({"s": "\u00e9\n\/"})", R"({"properties":"{\"s\":\"é\\n/\"}"})"},
      {" \n{}\t", R"({"properties":"{}"})"},
  };
  for (const auto& c : cases) {
    auto body = build_control_body(c.properties_json);
    ASSERT_TRUE(body) << c.properties_json << ": " << body.error().message();
    EXPECT_EQ(json::to_compact(*body), c.body) << c.properties_json;
  }
}

TEST(ControlBody, RefusesWhatIsNotOneJsonObject) {
  const std::string not_object = "control properties_json must be a JSON object.";
  // One object whose value is 200 nested empty arrays.
  const std::string deep = R"({"a":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string texts[] = {"[1,2]", "true", R"("x")", "null", "5", R"({"a":1)", R"({"a":1} x)", "", deep};
  for (const auto& text : texts) {
    auto body = build_control_body(text);
    ASSERT_FALSE(body) << text;
    auto parsed = json::parse(text);
    // The expected message comes from json::parse itself. Text the reader accepts but that is not
    // an object gets not_object; text it refuses gets "Invalid JSON" plus the reader's own
    // description. The deep case therefore passes whichever way the reader treats it.
    const std::string expected =
        parsed ? not_object : "Invalid JSON for 'properties_json': " + parsed.error().description;
    EXPECT_EQ(body.error().message(), expected) << text;
  }
  // The reader's description names where the input ended.
  EXPECT_TRUE(build_control_body(R"({"a":1)").error().message().ends_with(" at line 1 column 6"))
      << build_control_body(R"({"a":1)").error().message();
}

TEST(DeviceControlWire, ControlPostsTheIssueRequest) {
  CommandWire wire;
  // The reply's result, true, becomes the command's result below.
  wire.server.enqueue(testing::Reply::success("true"));

  auto result = wire.run(run_control, {"dev123", R"({"switch_led": true, "bright": 500})"});

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, json::Value(true));
  auto request = wire.only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1.0/end-user/devices/dev123/shadow/properties/issue");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The properties object is sent as an escaped JSON string inside the body, not as a nested
  // object.
  EXPECT_EQ(request.body, R"({"properties":"{\"switch_led\":true,\"bright\":500}"})");
}

TEST(DeviceControlWire, RenameSendsAnyTextAsTheName) {
  struct Case {
    std::string name;
    std::string body;
  };
  // Quotes are escaped, and the dash and umlaut go through as UTF-8. An empty name and a
  // 3000-character name are both sent as given.
  const Case cases[] = {
      {"Lamp \"Kitchen\" – Küche", R"({"name":"Lamp \"Kitchen\" – Küche"})"},
      {"", R"({"name":""})"},
      {std::string(3000, 'n'), R"({"name":")" + std::string(3000, 'n') + R"("})"},
  };
  for (const auto& c : cases) {
    // A fresh wire per case keeps only_request to this case's single request.
    CommandWire wire;

    ASSERT_TRUE(wire.run(run_rename, {"dev1", c.name}));

    auto request = wire.only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1.0/end-user/devices/dev1/attribute");
    EXPECT_EQ(request.body, c.body);
  }
}

TEST(DeviceControlWire, RejectedPropertiesSendNothingAndExitTwo) {
  const testing::RejectedCommand cases[] = {
      {{"control", "dev1", "[1,2]"}, "control properties_json must be a JSON object.", 2},
      {{"control", "dev1", R"("on")"}, "control properties_json must be a JSON object.", 2},
      {{"control", "dev1", R"({"a":1} x)"},
       "Invalid JSON for 'properties_json': " + json::parse(R"({"a":1} x)").error().description, 2},
  };
  for (const auto& c : cases) {
    // PrintTo lists the command words, so a failure names the case that broke.
    SCOPED_TRACE(::testing::PrintToString(c));
    testing::expect_rejected_before_sending(c);
  }
}

}  // namespace
}  // namespace zelo::cli
