#include "light.hpp"

#include <gtest/gtest.h>

#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

struct LightTest : ::testing::Test {
  ThingModel model = parse_thing_model(testing::sample_account()["models"]["zp-bulb-cw"]);
  LightCodes codes = *find_light_codes(model);
};

TEST_F(LightTest, FindsPowerBrightnessAndColourTemperature) {
  EXPECT_EQ(codes.power->code, "switch_led");
  EXPECT_EQ(codes.brightness->code, "bright_value");
  EXPECT_EQ(codes.color_temp->code, "temp_value");
  EXPECT_FALSE(find_light_codes(parse_thing_model(testing::sample_account()["models"]["zp-th-sensor"])));
}

TEST_F(LightTest, StateShowsTheDeviceCodesInTheLightForm) {
  auto state = *json::parse(R"({"switch_led":true,"bright_value":500,"temp_value":0})");
  EXPECT_EQ(json::to_compact(light_state(codes, state)),
            R"({"state":"ON","brightness":500,"color_mode":"color_temp","color_temp":2700})");
  state = *json::parse(R"({"switch_led":false,"temp_value":1000})");
  EXPECT_EQ(json::to_compact(light_state(codes, state)), R"({"state":"OFF","color_mode":"color_temp","color_temp":6500})");
}

TEST_F(LightTest, CommandsBecomeDeviceCodesWithinTheModelsRanges) {
  struct Case {
    std::string command;
    std::string properties;  // or the expected error code prefixed by "!"
  };
  const Case cases[] = {
      {R"({"state":"OFF","brightness":300})", R"({"switch_led":false})"},
      {R"({"state":"ON"})", R"({"switch_led":true})"},
      {R"({"state":"ON","brightness":128})", R"({"switch_led":true,"bright_value":128})"},
      {R"({"brightness":1})", R"({"switch_led":true,"bright_value":10})"},
      {R"({"brightness":5000})", R"({"switch_led":true,"bright_value":1000})"},
      {R"({"color_temp":6500})", R"({"switch_led":true,"temp_value":1000})"},
      {R"({"color_temp":100})", R"({"switch_led":true,"temp_value":0})"},
      {R"({"state":"maybe"})", "!state"},
      {R"({"brightness":"high"})", "!brightness"},
      {R"({})", "!"},
      {R"([])", "!"},
  };
  for (const Case& c : cases) {
    auto result = light_command(codes, c.command);
    if (c.properties.starts_with("!")) {
      ASSERT_FALSE(result) << c.command;
      EXPECT_EQ(result.error().code, c.properties.substr(1)) << c.command;
    } else {
      ASSERT_TRUE(result) << c.command << ": " << result.error().message;
      EXPECT_EQ(json::to_compact(*result), c.properties) << c.command;
    }
  }
}

TEST_F(LightTest, KelvinRoundTripsThroughTheDeviceScale) {
  for (std::int64_t v : {0, 250, 500, 1000}) {
    EXPECT_NEAR(from_kelvin(*codes.color_temp, to_kelvin(*codes.color_temp, v)), v, 1);
  }
}

}  // namespace
}  // namespace zelo::mqtt
