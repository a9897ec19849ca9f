/*
 * These tests check how thing models are read from account JSON and how commands are checked
 * against them. parse_thing_model turns a model, given as an object or as text under "model", into
 * properties with type, access, range, scale, unit and labels, plus a list of events.
 * describe_properties turns a model back into JSON. check_value, check_command and plain_command
 * test one value, a JSON payload or a plain payload against the model. On refusal they report the
 * offending code and a message. The fixtures come from testing::sample_account().
 */
#include "command.hpp"

#include <gtest/gtest.h>

#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

// Both helpers read the sample account's models by product id.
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
  // An enum's range keeps the order given in the model.
  EXPECT_EQ(bulb().find("work_mode")->range, (std::vector<std::string>{"white", "colour", "scene"}));
}

TEST(ThingModel, AcceptsTheModelAsTextAndIgnoresOtherShapes) {
  json::Value wrapped = json::Value::object();
  // The same bulb model as compact text under "model" parses to its 4 properties.
  wrapped["model"] = json::to_compact(testing::sample_account()["models"]["zp-bulb-cw"]);
  EXPECT_EQ(parse_thing_model(wrapped).properties.size(), 4u);
  // An array or a "model" string that isn't JSON gives an empty model, not an error.
  EXPECT_TRUE(parse_thing_model(json::Value::array()).properties.empty());
  EXPECT_TRUE(parse_thing_model(*json::parse(R"({"model":"not json"})")).properties.empty());
}

TEST(ThingModel, ReadsBitmapsEventsAndValuesWithoutARange) {
  // A hand-made model with a bitmap whose labels include a non-string, values without a usable
  // range, a raw type, and events spread over two services with a duplicate and one without a
  // code.
  const ThingModel m = parse_thing_model(*json::parse(R"({"services":[
      {"properties":[{"code":"fault","access_mode":"ro","type_spec":{"type":"bitmap","label":["a",7,"c"]}},
                     {"code":"open","access_mode":"rw","type_spec":{"type":"value","scale":1}},
                     {"code":"one","access_mode":"rw","type_spec":{"type":"value","min":3,"max":3}},
                     {"code":"blob","access_mode":"rw","type_spec":{"type":"raw"}}],
       "events":[{"code":"ring"},{"name":"no code"}]},
      {"events":[{"code":"ring"},{"code":"knock"}]}]})"));
  ASSERT_EQ(m.properties.size(), 4u);
  EXPECT_EQ(m.find("fault")->type, PropertyType::Bitmap);
  // A label that isn't a string becomes "bit " plus its index: the 7 at index 1 becomes "bit 1".
  EXPECT_EQ(m.find("fault")->labels, (std::vector<std::string>{"a", "bit 1", "c"}));
  EXPECT_FALSE(m.find("open")->has_range);
  // min equal to max (3..3) counts as no range, just like a missing min and max.
  EXPECT_FALSE(m.find("one")->has_range);
  EXPECT_EQ(m.find("blob")->type, PropertyType::Other);
  // An unknown type is kept by name with type Other.
  EXPECT_EQ(m.find("blob")->type_name, "raw");
  // Events are gathered across services in first-seen order; codeless entries are dropped and
  // "ring" appears once.
  EXPECT_EQ(m.events, (std::vector<std::string>{"ring", "knock"}));
  EXPECT_TRUE(plug().find("countdown_1")->has_range);

  // An absent name is written as an empty string, and a bitmap carries its labels.
  const json::Value described = describe_properties(m);
  EXPECT_EQ(json::to_compact(described[0]),
            R"({"code":"fault","name":"","access":"ro","type":"bitmap","labels":["a","bit 1","c"]})");
  EXPECT_FALSE(described[1].contains("min"));
}

TEST(CheckValue, AValueWithoutARangeTakesAnyInteger) {
  Property open;
  open.code = "open";
  open.writable = true;
  open.type = PropertyType::Value;
  // Without a range, any JSON integer from the signed 64-bit minimum to the unsigned 64-bit
  // maximum passes, but a fraction does not.
  for (const char* v : {"-9223372036854775808", "0", "18446744073709551615"}) {
    EXPECT_EQ(check_value(open, *json::parse(v)), "") << v;
  }
  EXPECT_EQ(check_value(open, *json::parse("1.5")), "needs an integer");
}

TEST(PlainCommand, TurnsAPlainPayloadIntoTheProperty) {
  const ThingModel bulb_model = bulb();
  const ThingModel model = parse_thing_model(*json::parse(R"({"services":[{"properties":[
      {"code":"label","access_mode":"rw","type_spec":{"type":"string"}},
      {"code":"any","access_mode":"rw"},
      {"code":"power","access_mode":"ro","type_spec":{"type":"bool"}}]}]})"));
  // Current states for the TOGGLE cases: a bool flips, while a string current or none makes TOGGLE
  // unknown.
  const json::Value on = true;
  const json::Value text = "x";
  struct Case {
    const Property* property;
    std::string payload;
    const json::Value* current;
    std::string expected;  // the value sent, or "!" and a part of the message
  };
  // The cases show the following. ON/OFF match in any case, but TOGGLE is accepted only in upper
  // case with a current bool. Numbers are trimmed, and a whole 500.0 is taken as 500. Enum values
  // may be bare or quoted. A string property takes the payload verbatim even when it looks like
  // JSON. An untyped property must parse as JSON. Writes to a read-only property are refused.
  const Case cases[] = {
      {bulb_model.find("switch_led"), "ON", nullptr, "true"},
      {bulb_model.find("switch_led"), "off", nullptr, "false"},
      {bulb_model.find("switch_led"), "true", nullptr, "true"},
      {bulb_model.find("switch_led"), "TOGGLE", &on, "false"},
      {bulb_model.find("switch_led"), "toggle", nullptr, "!not known"},
      {bulb_model.find("switch_led"), "TOGGLE", &text, "!not known"},
      {bulb_model.find("switch_led"), "1", nullptr, "!needs ON, OFF"},
      {bulb_model.find("bright_value"), "500", nullptr, "500"},
      {bulb_model.find("bright_value"), " 500.0 ", nullptr, "500"},
      {bulb_model.find("bright_value"), "500.5", nullptr, "!needs an integer"},
      {bulb_model.find("bright_value"), "5", nullptr, "!out of range"},
      {bulb_model.find("bright_value"), "high", nullptr, "!needs an integer"},
      {bulb_model.find("work_mode"), "colour", nullptr, R"("colour")"},
      {bulb_model.find("work_mode"), R"("scene")", nullptr, R"("scene")"},
      {bulb_model.find("work_mode"), "disco", nullptr, "!enum"},
      {model.find("label"), R"({"not":"parsed"})", nullptr, R"("{\"not\":\"parsed\"}")"},
      {model.find("label"), "", nullptr, R"("")"},
      {model.find("label"), "\xff", nullptr, "!UTF-8"},
      {model.find("any"), R"({"a":[1]})", nullptr, R"({"a":[1]})"},
      {model.find("any"), "not json", nullptr, "!JSON"},
      {model.find("power"), "ON", nullptr, "!read-only"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.property, nullptr);
    auto result = plain_command(*c.property, c.payload, c.current);
    // A leading "!" marks an expected refusal. The rest must occur in the message, and the error
    // must name the property's code.
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(result) << c.payload;
      EXPECT_EQ(result.error().code, c.property->code);
      EXPECT_NE(result.error().message.find(c.expected.substr(1)), std::string::npos)
          << c.payload << ": " << result.error().message;
    } else {
      ASSERT_TRUE(result) << c.payload << ": " << result.error().message;
      // A success is a one-member object from the property's code to the converted value.
      EXPECT_EQ(json::to_compact(*result), "{\"" + c.property->code + "\":" + c.expected + "}") << c.payload;
    }
  }
  // A payload one byte over kMaxCommandBytes is refused even for a string property.
  EXPECT_FALSE(plain_command(*model.find("label"), std::string(kMaxCommandBytes + 1, 'x'), nullptr));
}

TEST(CheckCommand, PassesGoodCommandsAndRefusesBadOnesWithTheCode) {
  struct Case {
    std::string payload;
    std::string code;     // expected offending code; "-" for a pass
    std::string message;  // a part of the expected message
  };
  // The 64-bit-maximum value is reported as out of range, not as an overflow. A quoted "true" is
  // not a bool. Non-objects, an empty object and malformed or empty text fail with an empty code,
  // since no property is at fault.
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
  // In the bulb model, bright_value runs 10..1000, which the boundary cases 9, 10, 1000 and 1001
  // bracket.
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
  // A known but read-only code is refused with exactly this message.
  auto ro = check_command(plug(), R"({"cur_power":5})");
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().message, "is read-only");

  // The padding alone brings the payload to the bound. Since "pad" is also an unknown code, the 64
  // KiB message shows the size check comes first.
  std::string big = R"({"switch_led":true,"pad":")" + std::string(kMaxCommandBytes, 'x') + "\"}";
  auto large = check_command(bulb(), big);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().message.find("64 KiB"), std::string::npos);
}

}  // namespace
}  // namespace zelo::mqtt
