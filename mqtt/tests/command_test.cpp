#include "command.hpp"

#include <gtest/gtest.h>

#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

ThingModel bulb() { return parse_thing_model(testing::sample_account()["models"]["zp-bulb-cw"]); }
ThingModel plug() { return parse_thing_model(testing::sample_account()["models"]["zp-plug-meter"]); }

TEST(ThingModel, ReadsTypesRangesAndScales) {
  const ThingModel m = plug();
  ASSERT_EQ(m.properties.size(), 6u);
  const Property* power = m.find("cur_power");
  ASSERT_NE(power, nullptr);
  EXPECT_FALSE(power->writable);
  EXPECT_EQ(power->type, PropertyType::Value);
  EXPECT_EQ(power->scale, 1);
  EXPECT_EQ(power->unit, "W");
  EXPECT_EQ(power->max, 50000);
  EXPECT_TRUE(m.find("switch_1")->writable);
  EXPECT_EQ(bulb().find("work_mode")->range, (std::vector<std::string>{"white", "colour", "scene"}));
}

TEST(ThingModel, AcceptsTheModelAsTextAndIgnoresOtherShapes) {
  json::Value wrapped = json::Value::object();
  wrapped["model"] = json::to_compact(testing::sample_account()["models"]["zp-bulb-cw"]);
  EXPECT_EQ(parse_thing_model(wrapped).properties.size(), 4u);
  EXPECT_TRUE(parse_thing_model(json::Value::array()).properties.empty());
  EXPECT_TRUE(parse_thing_model(*json::parse(R"({"model":"not json"})")).properties.empty());
}

TEST(CheckCommand, PassesGoodCommandsAndRefusesBadOnesWithTheCode) {
  struct Case {
    std::string payload;
    std::string code;     // expected offending code; "-" for a pass
    std::string message;  // a part of the expected message
  };
  const Case cases[] = {
      {R"({"switch_led":false,"bright_value":10})", "-", ""},
      {R"({"work_mode":"colour"})", "-", ""},
      {R"({"bright_value":1000})", "-", ""},
      {R"({"nope":1})", "nope", "unknown code"},
      {R"({"switch_led":1})", "switch_led", "true or false"},
      {R"({"switch_led":"true"})", "switch_led", "true or false"},
      {R"({"work_mode":"disco"})", "work_mode", "enum"},
      {R"({"bright_value":9})", "bright_value", "out of range"},
      {R"({"bright_value":1001})", "bright_value", "out of range"},
      {R"({"bright_value":-5})", "bright_value", "out of range"},
      {R"({"bright_value":18446744073709551615})", "bright_value", "out of range"},
      {R"({"bright_value":50.5})", "bright_value", "integer"},
      {R"([1,2])", "", "not a JSON object"},
      {R"("on")", "", "not a JSON object"},
      {R"({})", "", "empty"},
      {R"({"switch_led":tru)", "", "not JSON"},
      {"", "", "not JSON"},
  };
  const ThingModel m = bulb();
  for (const Case& c : cases) {
    auto result = check_command(m, c.payload);
    if (c.code == "-") {
      EXPECT_TRUE(result.has_value()) << c.payload << ": " << (result ? "" : result.error().message);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.payload;
    EXPECT_EQ(result.error().code, c.code) << c.payload;
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << c.payload << ": " << result.error().message;
  }
}

TEST(CheckCommand, RefusesReadOnlyCodesAndCommandsOver64KiB) {
  auto ro = check_command(plug(), R"({"cur_power":5})");
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().message, "is read-only");

  std::string big = R"({"switch_led":true,"pad":")" + std::string(kMaxCommandBytes, 'x') + "\"}";
  auto large = check_command(bulb(), big);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().message.find("64 KiB"), std::string::npos);
}

}  // namespace
}  // namespace zelo::mqtt
