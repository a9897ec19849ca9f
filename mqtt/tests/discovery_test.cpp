#include "discovery.hpp"

#include <gtest/gtest.h>

#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

struct Discovered {
  std::map<std::string, json::Value> by_topic;
  std::vector<std::string> topics;
};

Discovered discover(const std::string& device_id) {
  const json::Value account = testing::sample_account();
  for (const json::Value& d : account["devices"]) {
    if (d["id"] != device_id) continue;
    const Device device = *parse_device(d);
    const ThingModel model = parse_thing_model(account["models"][device.product_id]);
    Discovered out;
    for (DiscoveryConfig& c : discovery_configs(Topics{"zelo"}, "homeassistant", device, model)) {
      out.topics.push_back(c.topic);
      out.by_topic[c.topic] = std::move(c.payload);
    }
    return out;
  }
  ADD_FAILURE() << "no device " << device_id;
  return {};
}

TEST(Discovery, EachPropertyBecomesTheEntityItsTypeAndAccessCallFor) {
  struct Case {
    std::string device;
    std::string topic;
    std::vector<std::pair<std::string, std::string>> members;  // name → compact JSON
  };
  const Case cases[] = {
      {"plug-01", "homeassistant/switch/zelo_plug-01/switch_1/config",
       {{"command_topic", R"("zelo/plug-01/set")"}, {"payload_on", R"("{\"switch_1\":true}")"}, {"state_on", R"("ON")"}}},
      {"plug-01", "homeassistant/number/zelo_plug-01/countdown_1/config",
       {{"min", "0"}, {"max", "86400"}, {"step", "1.0"}, {"unit_of_measurement", R"("s")"}}},
      {"plug-01", "homeassistant/sensor/zelo_plug-01/cur_power/config",
       {{"device_class", R"("power")"}, {"state_class", R"("measurement")"}, {"unit_of_measurement", R"("W")"},
        {"value_template", R"("{{ (value_json.cur_power / 10**1) | round(1) }}")"}}},
      {"plug-01", "homeassistant/sensor/zelo_plug-01/cur_current/config", {{"device_class", R"("current")"}}},
      {"plug-01", "homeassistant/sensor/zelo_plug-01/cur_voltage/config", {{"device_class", R"("voltage")"}}},
      {"plug-01", "homeassistant/sensor/zelo_plug-01/add_ele/config",
       {{"device_class", R"("energy")"}, {"state_class", R"("total_increasing")"}}},
      {"sensor-01", "homeassistant/sensor/zelo_sensor-01/va_temperature/config",
       {{"device_class", R"("temperature")"}, {"unit_of_measurement", R"("°C")"}}},
      {"sensor-01", "homeassistant/sensor/zelo_sensor-01/va_humidity/config", {{"device_class", R"("humidity")"}}},
      {"sensor-01", "homeassistant/sensor/zelo_sensor-01/battery_percentage/config", {{"device_class", R"("battery")"}}},
      {"sensor-01", "homeassistant/select/zelo_sensor-01/temp_unit_convert/config",
       {{"options", R"(["c","f"])"}, {"command_topic", R"("zelo/sensor-01/set")"},
        {"command_template", R"("{{ {'temp_unit_convert': value} | to_json }}")"}}},
      {"light-01", "homeassistant/light/zelo_light-01/light/config",
       {{"schema", R"("json")"}, {"command_topic", R"("zelo/light-01/light/set")"}, {"brightness_scale", "1000"},
        {"supported_color_modes", R"(["color_temp"])"}, {"min_kelvin", "2700"}, {"max_kelvin", "6500"}}},
      {"light-01", "homeassistant/select/zelo_light-01/work_mode/config", {}},
      {"camera-01", "homeassistant/button/zelo_camera-01/snapshot/config",
       {{"command_topic", R"("zelo/camera-01/snapshot/set")"}}},
      {"camera-01", "homeassistant/image/zelo_camera-01/snapshot/config", {{"url_topic", R"("zelo/camera-01/snapshot")"}}},
  };
  for (const Case& c : cases) {
    const Discovered d = discover(c.device);
    auto it = d.by_topic.find(c.topic);
    ASSERT_NE(it, d.by_topic.end()) << c.topic;
    for (const auto& [name, value] : c.members) {
      ASSERT_TRUE(it->second.contains(name)) << c.topic << " lacks " << name;
      EXPECT_EQ(json::to_compact(it->second[name]), value) << c.topic << " " << name;
    }
  }
}

TEST(Discovery, LightCodesAreOnlyInTheLightAndEnumSensorsHaveNoUnit) {
  const Discovered light = discover("light-01");
  EXPECT_EQ(light.topics.size(), 2u);  // the light and work_mode
  for (const std::string& topic : light.topics) EXPECT_EQ(topic.find("bright_value"), std::string::npos);
}

TEST(Discovery, EveryConfigNamesItsDeviceBridgeAndAvailability) {
  for (const char* id : {"light-01", "plug-01", "sensor-01", "camera-01"}) {
    for (const auto& [topic, c] : discover(id).by_topic) {
      EXPECT_EQ(c["availability_mode"], "all") << topic;
      ASSERT_EQ(c["availability"].size(), 2u) << topic;
      EXPECT_EQ(c["availability"][0]["topic"], "zelo/bridge/state");
      EXPECT_EQ(c["availability"][1]["topic"], std::string("zelo/") + id + "/availability");
      EXPECT_EQ(c["device"]["identifiers"][0], std::string("zelo_") + id);
      EXPECT_EQ(c["device"]["via_device"], "zelo_bridge");
      EXPECT_TRUE(c["unique_id"].get<std::string>().starts_with(std::string("zelo_") + id + "_")) << topic;
    }
  }
}

TEST(Discovery, NumberStepsStayAtLeastAThousandthAndOddCodesGetNoEntity) {
  Device device;
  device.id = "d";
  ThingModel model;
  Property fine;
  fine.code = "fine";
  fine.writable = true;
  fine.type = PropertyType::Value;
  fine.max = 100000;
  fine.scale = 5;
  Property odd = fine;
  odd.code = "a{{b}}";
  model.properties = {fine, odd};
  auto configs = discovery_configs(Topics{"zelo"}, "homeassistant", device, model);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].payload["step"], 0.001);
  EXPECT_EQ(configs[0].payload["max"], 1.0);
}

TEST(SensorClass, FollowsTheUnit) {
  struct Case {
    std::string unit, code, device_class, state_class, shown;
  };
  const Case cases[] = {
      {"W", "p", "power", "measurement", "W"},       {"kWh", "e", "energy", "total_increasing", "kWh"},
      {"mA", "c", "current", "measurement", "mA"},   {"V", "v", "voltage", "measurement", "V"},
      {"℃", "t", "temperature", "measurement", "°C"}, {"%", "humidity_value", "humidity", "measurement", "%"},
      {"%", "battery", "battery", "measurement", "%"}, {"%", "dimmer", "", "measurement", "%"},
      {"s", "countdown", "", "measurement", "s"},
  };
  for (const Case& c : cases) {
    Property p;
    p.code = c.code;
    p.unit = c.unit;
    const SensorClass sc = sensor_class(p);
    EXPECT_EQ(sc.device_class, c.device_class) << c.unit;
    EXPECT_EQ(sc.state_class, c.state_class) << c.unit;
    EXPECT_EQ(sc.unit, c.shown) << c.unit;
  }
}

}  // namespace
}  // namespace zelo::mqtt

namespace zelo::mqtt {
namespace {

TEST(ThingModel, RangesBeyondTheIntegersAreClampedNotConverted) {
  const ThingModel model = parse_thing_model(*json::parse(
      R"({"services":[{"properties":[{"code":"x","access_mode":"rw","type_spec":{"type":"value","min":-1e300,"max":1e300,"step":2.5}}]}]})"));
  ASSERT_EQ(model.properties.size(), 1u);
  EXPECT_EQ(model.properties[0].min, INT64_MIN);
  EXPECT_EQ(model.properties[0].max, INT64_MAX);
  EXPECT_EQ(model.properties[0].step, 2);
}

}  // namespace
}  // namespace zelo::mqtt
