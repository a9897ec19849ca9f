/*
 * Tests the mapping between a light's device codes and the light form of state and commands. A
 * fixture parses the sample bulb model and finds its codes. The tests read state through
 * light_state and turn commands into device properties through light_command, using the
 * table-driven helper expect_commands, then check models that lack brightness or colour
 * temperature.
 */
#include "light.hpp"

#include <gtest/gtest.h>

#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

struct LightTest : ::testing::Test {
  // The sample bulb; find_light_codes is dereferenced because this model must yield codes.
  ThingModel model = parse_thing_model(testing::sample_account()["models"]["zp-bulb-cw"]);
  LightCodes codes = *find_light_codes(model);
};

TEST_F(LightTest, FindsPowerBrightnessAndColourTemperature) {
  EXPECT_EQ(codes.power->code, "switch_led");
  EXPECT_EQ(codes.brightness->code, "bright_value");
  EXPECT_EQ(codes.color_temp->code, "temp_value");
  // A sensor model has no light codes at all.
  EXPECT_FALSE(find_light_codes(parse_thing_model(testing::sample_account()["models"]["zp-th-sensor"])));
}

TEST_F(LightTest, StateShowsTheDeviceCodesInTheLightForm) {
  auto state = *json::parse(R"({"switch_led":true,"bright_value":500,"temp_value":0})");
  EXPECT_EQ(json::to_compact(light_state(codes, state)),
            R"({"state":"ON","brightness":500,"color_mode":"color_temp","color_temp":2700})");
  // A missing bright_value leaves brightness out. The expected values put temp_value 0 at 2700 and
  // 1000 at 6500.
  state = *json::parse(R"({"switch_led":false,"temp_value":1000})");
  EXPECT_EQ(json::to_compact(light_state(codes, state)), R"({"state":"OFF","color_mode":"color_temp","color_temp":6500})");
}

// Each case: the command, then the properties sent and the codes refused, or "!" and the
// code of the error.
struct CommandCase {
  std::string command;
  std::string properties;
  std::vector<std::string> refused = {};
};

void expect_commands(const LightCodes& codes, const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    auto result = light_command(codes, c.command);
    // A leading "!" expects failure with the rest as the error code, so a bare "!" expects an
    // empty code.
    if (c.properties.starts_with("!")) {
      ASSERT_FALSE(result) << c.command;
      EXPECT_EQ(result.error().code, c.properties.substr(1)) << c.command;
      continue;
    }
    // gtest builds the streamed message only on failure, so error() is read only when result holds
    // an error.
    ASSERT_TRUE(result) << c.command << ": " << result.error().message;
    EXPECT_EQ(json::to_compact(result->properties), c.properties) << c.command;
    std::vector<std::string> refused;
    // Only the codes of the refused fields are compared, in order.
    for (const CommandError& e : result->refused) refused.push_back(e.code);
    EXPECT_EQ(refused, c.refused) << c.command;
  }
}

TEST_F(LightTest, CommandsBecomeDeviceCodesWithinTheModelsRanges) {
  // Brightness is clamped to the model: 1 becomes 10 and 5000 becomes 1000. OFF drops the
  // brightness, transition is ignored, and a bad field is refused while the rest is sent. A
  // command with only a bad field, only transition, nothing, or no JSON object fails.
  expect_commands(codes, {
                             {R"({"state":"OFF","brightness":300})", R"({"switch_led":false})"},
                             {R"({"state":"ON"})", R"({"switch_led":true})"},
                             {R"({"state":"ON","brightness":128,"transition":2})", R"({"switch_led":true,"bright_value":128})"},
                             {R"({"brightness":1})", R"({"switch_led":true,"bright_value":10})"},
                             {R"({"brightness":5000})", R"({"switch_led":true,"bright_value":1000})"},
                             {R"({"color_temp":6500})", R"({"switch_led":true,"temp_value":1000})"},
                             {R"({"color_temp":100})", R"({"switch_led":true,"temp_value":0})"},
                             {R"({"state":"ON","brightness":"high"})", R"({"switch_led":true})", {"brightness"}},
                             {R"({"brightness":"high","color_temp":2700})", R"({"switch_led":true,"temp_value":0})",
                              {"brightness"}},
                             {R"({"state":"maybe"})", "!state"},
                             {R"({"state":true})", "!state"},
                             {R"({"brightness":"high"})", "!brightness"},
                             {R"({"transition":1})", "!"},
                             {R"({})", "!"},
                             {R"([])", "!"},
                             {"{", "!"},
                         });
}

TEST(Light, ALightAppliesWhatItHasAndRefusesTheRest) {
  // Colour temperature without brightness, as Home Assistant's colour temperature mode
  // offers brightness too.
  const ThingModel model = parse_thing_model(*json::parse(
      R"({"services":[{"properties":[{"code":"switch_led","access_mode":"rw","type_spec":{"type":"bool"}},
          {"code":"temp_value","access_mode":"rw","type_spec":{"type":"value","min":0,"max":255}}]}]})"));
  const LightCodes ct = *find_light_codes(model);
  // Without a brightness code, state reports 255. A brightness alone fails, while alongside other
  // fields it is only refused.
  ASSERT_EQ(ct.brightness, nullptr);
  EXPECT_EQ(json::to_compact(light_state(ct, *json::parse(R"({"switch_led":true,"temp_value":0})"))),
            R"({"state":"ON","brightness":255,"color_mode":"color_temp","color_temp":2700})");
  // On this 0 to 255 scale, 6500 maps to the top value 255.
  expect_commands(ct, {
                          {R"({"state":"ON","brightness":128})", R"({"switch_led":true})", {"brightness"}},
                          {R"({"brightness":128,"color_temp":6500})", R"({"switch_led":true,"temp_value":255})",
                           {"brightness"}},
                          {R"({"brightness":128})", "!brightness"},
                      });
  // Power only; color_temp_kelvin is refused under the color_temp code.
  LightCodes plain{ct.power, nullptr, nullptr};
  expect_commands(plain, {
                             {R"({"state":"ON","color_temp":3000,"brightness":5})", R"({"switch_led":true})",
                              {"brightness", "color_temp"}},
                             {R"({"color_temp_kelvin":3000})", "!color_temp"},
                         });
  const auto refused = *light_command(plain, R"({"state":"ON","brightness":5})");
  // The refused entry's message names what the light lacks.
  EXPECT_EQ(refused.refused[0].message, "the light has no brightness");
}

TEST(Light, ValuesWithoutARangeAreNoPartOfALight) {
  const ThingModel model = parse_thing_model(*json::parse(
      R"({"services":[{"properties":[{"code":"switch_led","access_mode":"rw","type_spec":{"type":"bool"}},
          {"code":"bright_value","access_mode":"rw","type_spec":{"type":"value","min":5,"max":5}}]}]})"));
  // A min equal to the max gives no range, so no brightness code is chosen.
  EXPECT_EQ(find_light_codes(model)->brightness, nullptr);
}

TEST_F(LightTest, KelvinRoundTripsThroughTheDeviceScale) {
  for (std::int64_t v : {0, 250, 500, 1000}) {
    // Device value to kelvin and back may move by one through rounding.
    EXPECT_NEAR(from_kelvin(*codes.color_temp, to_kelvin(*codes.color_temp, v)), v, 1);
  }
}

}  // namespace
}  // namespace zelo::mqtt
