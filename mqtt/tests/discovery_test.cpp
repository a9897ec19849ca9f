/*
 * These tests build Home Assistant MQTT discovery configs for sample and hand-made devices. They
 * check topics, payload members, identifiers, availability and why properties are skipped. collect
 * flattens a DeviceDiscovery into a topic-to-payload map, the emitted topic order and the skipped
 * list. discover takes a device from the sample account, and discover_model builds a device "d"
 * from inline JSON; both run discovery_configs with a context from context(). expect_valid checks
 * what every config must satisfy whatever its entity. Further tests cover identifier round trips,
 * trigger_config, bridge_configs, sensor_class and the clamping of out-of-range limits.
 */
#include "discovery.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

// Configs by topic for lookup, topics in emitted order for order-sensitive checks, and the
// properties or events given no entity together with the reason.
struct Discovered {
  std::map<std::string, json::Value> by_topic;
  std::vector<std::string> topics;
  std::vector<Skipped> skipped;

  // A missing topic records a failure and returns a shared empty object, so the test carries on
  // and each member check on it fails on its own.
  const json::Value& at(const std::string& topic) const {
    auto it = by_topic.find(topic);
    if (it == by_topic.end()) {
      ADD_FAILURE() << "no config on " << topic;
      static const json::Value none = json::Value::object();
      return none;
    }
    return it->second;
  }
  // Returns an empty string when the code was not skipped; later tests rely on this.
  std::string why_skipped(const std::string& code) const {
    for (const Skipped& s : skipped) {
      if (s.code == code) return s.why;
    }
    return "";
  }
};

// Takes the result by value so payloads and the skipped list can be moved out.
Discovered collect(DeviceDiscovery found) {
  Discovered out;
  for (DiscoveryConfig& c : found.configs) {
    out.topics.push_back(c.topic);
    out.by_topic[c.topic] = std::move(c.payload);
  }
  out.skipped = std::move(found.skipped);
  return out;
}

// Defaults to base topic "zelo", discovery prefix "homeassistant" and consent to snapshot
// entities.
DiscoveryContext context(std::string base = "zelo", bool snapshots = true) {
  return DiscoveryContext{Topics{std::move(base)}, "homeassistant", snapshots};
}

// Finds the device by id in the sample account and uses the model keyed by its product_id. If
// there is no such device, it fails and returns an empty result.
Discovered discover(const std::string& device_id, const DiscoveryContext& ctx = context()) {
  const json::Value account = testing::sample_account();
  for (const json::Value& d : account["devices"]) {
    if (d["id"] != device_id) continue;
    const Device device = *parse_device(d);
    return collect(discovery_configs(ctx, device, parse_thing_model(account["models"][device.product_id])));
  }
  ADD_FAILURE() << "no device " << device_id;
  return {};
}

// A device "d" of `category` with the model given as JSON properties.
Discovered discover_model(const std::string& properties, const std::string& category = "sensor",
                          const std::string& events = "[]") {
  // Only id and category are set; every other device field keeps its default.
  Device device;
  device.id = "d";
  device.category = category;
  // Puts the properties and events into a one-service model.
  const ThingModel model =
      parse_thing_model(*json::parse(R"({"services":[{"properties":)" + properties + R"(,"events":)" + events + "}]}"));
  return collect(discovery_configs(context(), device, model));
}

// Non-empty and made only of ASCII letters, digits, '_' and '-'.
bool valid_id(const std::string& id) {
  return !id.empty() &&
         id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string::npos;
}

// What Home Assistant checks of every config, whatever the entity.
void expect_valid(const std::string& topic, const json::Value& c) {
  const std::string prefix = "homeassistant/";
  ASSERT_TRUE(topic.starts_with(prefix) && topic.ends_with("/config")) << topic;
  std::vector<std::string> levels;
  // Splits at every '/'. Because the loop runs while at <= size, a trailing '/' would add an empty
  // level. "homeassistant/switch/zelo/plug-01_switch_1/config" gives five levels: prefix,
  // component, node, object id and "config".
  for (std::size_t at = 0, next; at <= topic.size(); at = next + 1) {
    next = std::min(topic.find('/', at), topic.size());
    levels.push_back(topic.substr(at, next - at));
  }
  ASSERT_EQ(levels.size(), 5u) << topic;
  // The node and object id levels must both be valid ids.
  EXPECT_TRUE(valid_id(levels[2]) && valid_id(levels[3])) << topic;
  EXPECT_EQ(c["origin"]["name"], "zelo-mqtt") << topic;
  EXPECT_FALSE(c["origin"]["sw_version"].get<std::string>().empty()) << topic;
  EXPECT_FALSE(c["device"]["identifiers"].empty()) << topic;
  // Whenever limits are present, min must be strictly below max, and step must be at least 0.001.
  if (c.contains("min")) {
    EXPECT_LT(c["min"].get<double>(), c["max"].get<double>()) << topic;
  }
  if (c.contains("step")) {
    EXPECT_GE(c["step"].get<double>(), 0.001) << topic;
  }
  if (c.contains("unique_id")) {
    EXPECT_TRUE(valid_id(c["unique_id"].get<std::string>())) << topic;
  }
}

TEST(Discovery, EachPropertyBecomesTheEntityItsTypeAndAccessCallFor) {
  struct Case {
    std::string device;
    std::string topic;
    std::vector<std::pair<std::string, std::string>> members;  // name → compact JSON
  };
  // Each case names a sample device, one config topic and the members to compare as compact JSON;
  // unlisted members go unchecked. Each value_template yields None when the code is absent from
  // the message. cur_power's template divides by 10**1 for its scale of 1 and rounds.
  const Case cases[] = {
      {"plug-01", "homeassistant/switch/zelo/plug-01_switch_1/config",
       {{"command_topic", R"("zelo/plug-01/set")"}, {"payload_on", R"("{\"switch_1\":true}")"}, {"state_on", R"("ON")"},
        {"value_template", R"("{{ ('ON' if value_json['switch_1'] else 'OFF') if 'switch_1' in value_json else None }}")"}}},
      {"plug-01", "homeassistant/number/zelo/plug-01_countdown_1/config",
       {{"min", "0"}, {"max", "86400"}, {"step", "1.0"}, {"unit_of_measurement", R"("s")"},
        {"command_template", R"("{{ {'countdown_1': value | int} | tojson }}")"}}},
      {"plug-01", "homeassistant/sensor/zelo/plug-01_cur_power/config",
       {{"device_class", R"("power")"}, {"state_class", R"("measurement")"}, {"unit_of_measurement", R"("W")"},
        {"value_template",
         R"("{{ (value_json['cur_power'] / 10**1) | round(1) if 'cur_power' in value_json else None }}")"}}},
      {"plug-01", "homeassistant/sensor/zelo/plug-01_cur_current/config", {{"device_class", R"("current")"}}},
      {"plug-01", "homeassistant/sensor/zelo/plug-01_cur_voltage/config", {{"device_class", R"("voltage")"}}},
      {"plug-01", "homeassistant/sensor/zelo/plug-01_add_ele/config",
       {{"device_class", R"("energy")"}, {"state_class", R"("total_increasing")"}}},
      {"sensor-01", "homeassistant/sensor/zelo/sensor-01_va_temperature/config",
       {{"device_class", R"("temperature")"}, {"unit_of_measurement", R"("°C")"}}},
      {"sensor-01", "homeassistant/sensor/zelo/sensor-01_va_humidity/config", {{"device_class", R"("humidity")"}}},
      {"sensor-01", "homeassistant/sensor/zelo/sensor-01_battery_percentage/config",
       {{"device_class", R"("battery")"}, {"entity_category", R"("diagnostic")"}}},
      {"sensor-01", "homeassistant/select/zelo/sensor-01_temp_unit_convert/config",
       {{"options", R"(["c","f"])"}, {"command_topic", R"("zelo/sensor-01/set")"},
        {"command_template", R"("{{ {'temp_unit_convert': value} | tojson }}")"}, {"entity_category", R"("config")"}}},
      {"light-01", "homeassistant/light/zelo/light-01_light/config",
       {{"schema", R"("json")"}, {"command_topic", R"("zelo/light-01/light/set")"}, {"brightness_scale", "1000"},
        {"supported_color_modes", R"(["color_temp"])"}, {"min_kelvin", "2700"}, {"max_kelvin", "6500"}, {"name", "null"}}},
      {"light-01", "homeassistant/select/zelo/light-01_work_mode/config", {{"entity_category", R"("config")"}}},
      {"camera-01", "homeassistant/switch/zelo/camera-01_motion_switch/config", {{"entity_category", R"("config")"}}},
      {"camera-01", "homeassistant/button/zelo/camera-01_snapshot/config",
       {{"command_topic", R"("zelo/camera-01/snapshot/set")"}}},
      {"camera-01", "homeassistant/image/zelo/camera-01_snapshot/config", {{"url_topic", R"("zelo/camera-01/snapshot")"}}},
  };
  for (const Case& c : cases) {
    const Discovered d = discover(c.device);
    const json::Value& config = d.at(c.topic);
    for (const auto& [name, value] : c.members) {
      ASSERT_TRUE(config.contains(name)) << c.topic << " lacks " << name;
      EXPECT_EQ(json::to_compact(config[name]), value) << c.topic << " " << name;
    }
  }
}

TEST(Discovery, TheMainEntityTakesTheDevicesNameAndOthersAreSettingsOrDiagnostics) {
  // The main entity's name is null, so it shows under the device's own name, and it has no
  // entity_category.
  const json::Value plug = discover("plug-01").at("homeassistant/switch/zelo/plug-01_switch_1/config");
  EXPECT_TRUE(plug["name"].is_null());
  EXPECT_FALSE(plug.contains("entity_category"));
  EXPECT_EQ(discover("plug-01").at("homeassistant/number/zelo/plug-01_countdown_1/config")["entity_category"], "config");
  // A readout is neither.
  EXPECT_FALSE(discover("plug-01").at("homeassistant/sensor/zelo/plug-01_cur_power/config").contains("entity_category"));

  // Several outlets: each keeps its name, none is a setting.
  const Discovered strip = discover_model(
      R"([{"code":"switch_1","name":"One","access_mode":"rw","type_spec":{"type":"bool"}},
          {"code":"switch_2","name":"Two","access_mode":"rw","type_spec":{"type":"bool"}},
          {"code":"child_lock","name":"Lock","access_mode":"rw","type_spec":{"type":"bool"}},
          {"code":"rssi","name":"Signal","access_mode":"ro","type_spec":{"type":"value","min":-100,"max":0}}])",
      "switch");
  // With two outlets, each switch keeps its own name and neither is a setting. child_lock becomes
  // a config entity and the read-only rssi a diagnostic.
  EXPECT_EQ(strip.at("homeassistant/switch/zelo/d_switch_1/config")["name"], "One");
  EXPECT_FALSE(strip.at("homeassistant/switch/zelo/d_switch_2/config").contains("entity_category"));
  EXPECT_EQ(strip.at("homeassistant/switch/zelo/d_child_lock/config")["entity_category"], "config");
  EXPECT_EQ(strip.at("homeassistant/sensor/zelo/d_rssi/config")["entity_category"], "diagnostic");
}

TEST(Discovery, LightCodesAreOnlyInTheLight) {
  // bright_value feeds the light, so it gets no entity of its own and is not reported as skipped.
  const Discovered light = discover("light-01");
  EXPECT_EQ(light.topics.size(), 2u);  // the light and work_mode
  for (const std::string& topic : light.topics) EXPECT_EQ(topic.find("bright_value"), std::string::npos);
  EXPECT_TRUE(light.skipped.empty());
}

TEST(Discovery, EveryConfigNamesItsDeviceBridgeAndAvailabilityButNeverTheBaseTopic) {
  for (const char* id : {"light-01", "plug-01", "sensor-01", "camera-01"}) {
    // A base topic with a '/' in it, which must not reach any id.
    const Discovered found = discover(id, context("home/zelo"));
    std::set<std::string> unique_ids;
    for (const auto& [topic, c] : found.by_topic) {
      EXPECT_TRUE(unique_ids.insert(c["unique_id"].get<std::string>()).second) << topic;
      expect_valid(topic, c);
      // 14 is the length of "homeassistant/", so this cuts out the component level.
      const std::string component = topic.substr(14, topic.find('/', 14) - 14);
      // The node level is discovery_id of the base, not the base itself.
      EXPECT_TRUE(topic.starts_with("homeassistant/" + component + "/" + discovery_id("home/zelo") + "/" + id + "_"))
          << topic;
      const std::string entity_id = c["default_entity_id"].get<std::string>();
      EXPECT_TRUE(entity_id.starts_with(component + ".zelo_")) << entity_id;
      // After "component." only lower-case letters, digits and '_' may follow, with no doubled
      // underscore.
      EXPECT_EQ(entity_id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", component.size() + 1),
                std::string::npos)
          << entity_id;
      EXPECT_EQ(entity_id.find("__"), std::string::npos) << entity_id;
      EXPECT_EQ(c["availability_mode"], "all") << topic;
      // With mode "all", the entity is available only when the bridge is up, the cloud link is up
      // and the device itself reports availability.
      ASSERT_EQ(c["availability"].size(), 3u) << topic;
      EXPECT_EQ(c["availability"][0]["topic"], "home/zelo/bridge/state");
      EXPECT_EQ(c["availability"][1]["topic"], "home/zelo/bridge/cloud");
      EXPECT_EQ(c["availability"][2]["topic"], std::string("home/zelo/") + id + "/availability");
      for (const json::Value& a : c["availability"]) EXPECT_EQ(a["value_template"], "{{ value_json.state }}");
      EXPECT_EQ(c["device"]["identifiers"], json::Value::array({std::string("zelo_") + id}));
      EXPECT_EQ(c["device"]["via_device"], bridge_identifier(Topics{"home/zelo"}));
      EXPECT_EQ(c["device"]["manufacturer"], "Zelo");
      const std::string unique = c["unique_id"].get<std::string>();
      EXPECT_TRUE(unique.starts_with(std::string("zelo_") + id + "_")) << topic;
      // unique_id starts with the device's identifier and never contains the base topic.
      EXPECT_EQ(unique.find("home"), std::string::npos) << topic;
    }
  }
  EXPECT_EQ(bridge_identifier(Topics{"home/zelo"}), "zelo_bridge_" + discovery_id("home/zelo"));
  EXPECT_EQ(context("home/zelo").node(), discovery_id("home/zelo"));
}

TEST(Discovery, NoDeviceIdentifierIsABridgesOwn) {
  // device_id_of undoes device_identifier, even for ids that look like the bridge's, contain '/',
  // or are empty.
  for (const std::string id : {"light-01", "bridge", "bridge_zelo", "bridge_", "a/b", ""}) {
    EXPECT_EQ(device_id_of(device_identifier(id)), id) << id;
  }
  EXPECT_EQ(device_identifier("light-01"), "zelo_light-01");
  EXPECT_EQ(device_identifier("bridge"), "zelo_bridge");
  // A device named "bridge_zelo" still gets an identifier distinct from the bridge's for base
  // "zelo".
  EXPECT_NE(device_identifier("bridge_zelo"), bridge_identifier(Topics{"zelo"}));
  EXPECT_FALSE(device_id_of(bridge_identifier(Topics{"zelo"})));
  // device_id_of refuses the bridge's form and identifiers without the "zelo_" prefix.
  EXPECT_FALSE(device_id_of("zelo_bridge_zelo_00000000"));
  EXPECT_FALSE(device_id_of("other_light-01"));
}

TEST(Discovery, TheDevicesRoomIsItsSuggestedArea) {
  const json::Value account = testing::sample_account();
  // The first sample device has no room, so no suggested_area is set until room_name is filled in.
  Device device = *parse_device(account["devices"][0]);
  const ThingModel model = parse_thing_model(account["models"][device.product_id]);
  EXPECT_FALSE(discovery_configs(context(), device, model).configs[0].payload["device"].contains("suggested_area"));
  device.room_name = "Study";
  EXPECT_EQ(discovery_configs(context(), device, model).configs[0].payload["device"]["suggested_area"], "Study");
}

TEST(Discovery, AnyCodeIsReadAsAMemberAndWrittenAsJson) {
  // Codes that are Jinja methods or attributes, dotted, quoted, escaped, templated or not ASCII.
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"items", R"('items')"},         {"keys", R"('keys')"},      {"get", R"('get')"},
      {"a.b", R"('a.b')"},             {"it's", R"('it\'s')"},     {R"(back\slash)", R"('back\\slash')"},
      {"a{{b}}", R"('a{{b}}')"},       {"Küche", "'Küche'"},       {"tab\there", R"('tab\x09here')"},
      {"1st", R"('1st')"},
  };
  // Each code gets a bool property and a number property named code + "_n". The switch's template
  // must index value_json with the code as a quoted Jinja literal: a quote becomes \', a backslash
  // doubles, and a tab becomes \x09. The code is never used as an attribute, so codes like items
  // or get stay plain keys.
  for (const auto& [code, literal] : codes) {
    json::Value properties = json::Value::array();
    properties.push_back({{"code", code}, {"access_mode", "rw"}, {"type_spec", {{"type", "bool"}}}});
    properties.push_back({{"code", code + "_n"}, {"access_mode", "rw"}, {"type_spec", {{"type", "value"}, {"min", 0}, {"max", 9}}}});
    const Discovered d = discover_model(json::to_compact(properties));
    ASSERT_EQ(d.topics.size(), 2u) << code;
    EXPECT_TRUE(d.skipped.empty()) << code;
    const json::Value& sw = d.at(d.topics[0]);
    expect_valid(d.topics[0], sw);
    EXPECT_EQ(sw["value_template"], "{{ ('ON' if value_json[" + literal + "] else 'OFF') if " + literal +
                                        " in value_json else None }}")
        << code;
    // payload_on is itself JSON text, and parsing it must give back the raw code set to true.
    auto on = json::parse(sw["payload_on"].get<std::string>());
    ASSERT_TRUE(on) << code;
    EXPECT_EQ((*on)[code], true) << code;
    // The number's command_template writes the code through jinja_string.
    EXPECT_NE(d.at(d.topics[1])["command_template"].get<std::string>().find(jinja_string(code + "_n")), std::string::npos);
  }
}

TEST(Discovery, CodesUnusableAsIdsGetHashedObjectIds) {
  // "a.b" is not a valid id, so it gets a different object id from "a_b", which keeps its readable
  // form d_a_b.
  const Discovered d = discover_model(
      R"([{"code":"a.b","access_mode":"ro","type_spec":{"type":"bool"}},
          {"code":"a_b","access_mode":"ro","type_spec":{"type":"bool"}}])");
  ASSERT_EQ(d.topics.size(), 2u);
  EXPECT_NE(d.topics[0], d.topics[1]);
  for (const auto& [topic, c] : d.by_topic) expect_valid(topic, c);
  EXPECT_EQ(d.topics[1], "homeassistant/binary_sensor/zelo/d_a_b/config");
}

// Device "x" with code "y_z" and device "x_y" with code "z" joined by "_" would be one entity.
TEST(Discovery, DeviceIdsAndCodesJoinedByAnUnderscoreNeverMeet) {
  // Discovers one read-only bool property for a device and returns the config's topic and
  // unique_id.
  const auto ids = [](const std::string& id, const std::string& code) {
    Device device;
    device.id = id;
    const ThingModel model = parse_thing_model(*json::parse(
        R"({"services":[{"properties":[{"code":")" + code + R"(","access_mode":"ro","type_spec":{"type":"bool"}}]}]})"));
    const auto found = discovery_configs(context(), device, model);
    EXPECT_EQ(found.configs.size(), 1u);
    return std::pair{found.configs.at(0).topic, found.configs.at(0).payload["unique_id"].get<std::string>()};
  };
  const auto [topic_a, unique_a] = ids("x", "y_z");
  const auto [topic_b, unique_b] = ids("x_y", "z");
  EXPECT_NE(topic_a, topic_b);
  EXPECT_NE(unique_a, unique_b);
  // The pair without an '_' in the id stays readable, so the other pair must take a different form
  // to avoid the clash.
  EXPECT_EQ(unique_a, "zelo_x_y_z") << "an id without '_' keeps its readable form";
  Device x;
  x.id = "x";
  Device x_y;
  x_y.id = "x_y";
  // Device triggers keep the same pairs apart.
  EXPECT_NE(trigger_config(context(), x, "y_z").topic, trigger_config(context(), x_y, "z").topic);
}

TEST(Discovery, ADeviceCalledBridgeMeetsNoneOfTheBridgesObjects) {
  Device device;
  device.id = "bridge";
  // Device "bridge" with code "cloud" could otherwise meet the bridge's own bridge_cloud object.
  const ThingModel model = parse_thing_model(*json::parse(
      R"({"services":[{"properties":[{"code":"cloud","access_mode":"ro","type_spec":{"type":"bool"}}]}]})"));
  const auto found = discovery_configs(context(), device, model);
  ASSERT_EQ(found.configs.size(), 1u);
  for (const DiscoveryConfig& own : bridge_configs(context())) EXPECT_NE(found.configs[0].topic, own.topic);
}

TEST(Discovery, NumbersKeepMinBelowMaxWithOrWithoutARange) {
  struct Case {
    std::string type_spec;
    std::string min, max, step;
  };
  // The cases cover four situations. Scale 5 divides by 10^5, giving 0..100000 → 0.0..1.0, and the
  // step of 10^-5 is raised to 0.001. min −5, max 5 with step 5 at scale 1 gives −0.5..0.5 in
  // steps of 0.5. With no range, or with min ≥ max, the 32-bit integer limits are used, scaled as
  // well: max-only at scale 2 gives ±21474836.48/.47. Every number uses box mode.
  const Case cases[] = {
      {R"({"type":"value","min":0,"max":100000,"scale":5})", "0.0", "1.0", "0.001"},
      {R"({"type":"value","min":-5,"max":5,"step":5,"scale":1})", "-0.5", "0.5", "0.5"},
      {R"({"type":"value"})", "-2147483648", "2147483647", "1.0"},
      {R"({"type":"value","max":10,"scale":2})", "-21474836.48", "21474836.47", "0.01"},
      {R"({"type":"value","min":7,"max":7})", "-2147483648", "2147483647", "1.0"},
      {R"({"type":"value","min":9,"max":1})", "-2147483648", "2147483647", "1.0"},
  };
  for (const Case& c : cases) {
    const Discovered d =
        discover_model(R"([{"code":"n","access_mode":"rw","type_spec":)" + c.type_spec + "}]");
    ASSERT_EQ(d.topics.size(), 1u) << c.type_spec;
    const json::Value& n = d.at(d.topics[0]);
    expect_valid(d.topics[0], n);
    EXPECT_EQ(json::to_compact(n["min"]), c.min) << c.type_spec;
    EXPECT_EQ(json::to_compact(n["max"]), c.max) << c.type_spec;
    EXPECT_EQ(json::to_compact(n["step"]), c.step) << c.type_spec;
    EXPECT_EQ(n["mode"], "box");
  }
}

TEST(Discovery, AWritableStringIsATextOnItsOwnCommandTopic) {
  const Discovered d = discover_model(
      R"([{"code":"label","name":"Label","access_mode":"rw","type_spec":{"type":"string"}},
          {"code":"fw","name":"Firmware","access_mode":"ro","type_spec":{"type":"string"}}])");
  // A writable string becomes a text entity whose plain payload goes to base/device/set/code, with
  // no command template. A read-only string becomes a sensor without a command topic.
  const json::Value& text = d.at("homeassistant/text/zelo/d_label/config");
  EXPECT_EQ(text["command_topic"], "zelo/d/set/label");
  EXPECT_FALSE(text.contains("command_template"));
  EXPECT_EQ(text["value_template"], "{{ value_json['label'] if 'label' in value_json else None }}");
  EXPECT_EQ(text["entity_category"], "config");
  EXPECT_FALSE(d.at("homeassistant/sensor/zelo/d_fw/config").contains("command_topic"));
}

TEST(Discovery, ABitmapIsAProblemAndTheNamesOfItsSetBits) {
  const Discovered d = discover_model(
      R"([{"code":"fault","name":"Fault","access_mode":"ro","type_spec":{"type":"bitmap","label":["over_heat","it's"]}}])");
  ASSERT_EQ(d.topics.size(), 2u);
  // A bitmap gives two entities under one object id. The first is a problem binary_sensor that is
  // ON when the value as an integer (non-numbers read as 0) is nonzero; its unique_id adds
  // "_problem".
  const json::Value& problem = d.at("homeassistant/binary_sensor/zelo/d_fault/config");
  EXPECT_EQ(problem["device_class"], "problem");
  EXPECT_EQ(problem["entity_category"], "diagnostic");
  EXPECT_EQ(problem["value_template"],
            "{{ ('ON' if (value_json['fault'] | int(0)) != 0 else 'OFF') if 'fault' in value_json else None }}");
  EXPECT_EQ(problem["payload_on"], "ON");
  EXPECT_EQ(problem["unique_id"], "zelo_d_fault_problem");
  const json::Value& names = d.at("homeassistant/sensor/zelo/d_fault/config");
  EXPECT_EQ(names["entity_category"], "diagnostic");
  EXPECT_FALSE(names.contains("state_class"));
  // Label i stands for bit 2^i, and v // bit % 2 tests it. For example, v = 3 shows "over_heat,
  // it's", v = 0 shows "none", and a message without the code shows None.
  EXPECT_EQ(names["value_template"],
            R"({% if 'fault' in value_json %}{% set v = value_json['fault'] | int(0) %})"
            R"({% for bit, name in [(1, 'over_heat'), (2, 'it\'s')] if v // bit % 2 == 1 %}{{ name }})"
            R"({% if not loop.last %}, {% endif %}{% else %}none{% endfor %}{% else %}None{% endif %})");
}

TEST(Discovery, PropertiesAndEventsWithoutAnEntitySayWhy) {
  // Skipped are a raw type, a typeless property, an enum with an empty range, and bright_value,
  // shadowed by bright_value_v2 in the light. The event list repeats doorbell and includes an
  // empty code.
  const Discovered d = discover_model(
      R"([{"code":"raw_data","access_mode":"rw","type_spec":{"type":"raw"}},
          {"code":"bare","access_mode":"ro"},
          {"code":"mode","access_mode":"rw","type_spec":{"type":"enum","range":[]}},
          {"code":"switch_led","access_mode":"rw","type_spec":{"type":"bool"}},
          {"code":"bright_value_v2","access_mode":"rw","type_spec":{"type":"value","min":10,"max":1000}},
          {"code":"bright_value","access_mode":"rw","type_spec":{"type":"value","min":25,"max":255}}])",
      "light", R"([{"code":"doorbell"},{"code":""},{"code":"doorbell"}])");
  EXPECT_NE(d.why_skipped("raw_data").find("raw"), std::string::npos);
  EXPECT_NE(d.why_skipped("bare").find("no type"), std::string::npos);
  EXPECT_NE(d.why_skipped("mode").find("enum"), std::string::npos);
  EXPECT_NE(d.why_skipped("bright_value").find("bright_value_v2"), std::string::npos);
  EXPECT_NE(d.why_skipped("doorbell").find("device trigger"), std::string::npos);
  EXPECT_EQ(d.why_skipped("switch_led"), "");  // in the light
  EXPECT_EQ(d.why_skipped("bright_value_v2"), "");
  // Five reasons: raw_data, bare, mode, bright_value and one for doorbell. The empty event code
  // and the repeated doorbell add none.
  EXPECT_EQ(d.skipped.size(), 5u);
  // Only the light is emitted; switch_led and bright_value_v2 live inside it.
  EXPECT_EQ(d.topics, std::vector<std::string>{"homeassistant/light/zelo/d_light/config"});
}

TEST(Discovery, AColourTemperatureLightWithoutBrightnessStillOffersColourTemperature) {
  const Discovered d = discover_model(
      R"([{"code":"switch_led","access_mode":"rw","type_spec":{"type":"bool"}},
          {"code":"temp_value","access_mode":"rw","type_spec":{"type":"value","min":0,"max":255}}])",
      "light");
  const json::Value& light = d.at("homeassistant/light/zelo/d_light/config");
  // A colour-temperature value alone still gives the color_temp mode, without any brightness
  // member.
  EXPECT_EQ(light["supported_color_modes"], json::Value::array({"color_temp"}));
  EXPECT_FALSE(light.contains("brightness"));
  EXPECT_FALSE(light.contains("brightness_scale"));
}

TEST(Discovery, SnapshotEntitiesOnlyWithConsent) {
  // Without consent, no config topic mentions snapshot.
  for (const auto& [topic, c] : discover("camera-01", context("zelo", false)).by_topic) {
    EXPECT_EQ(topic.find("snapshot"), std::string::npos) << topic;
  }
}

TEST(Discovery, ADeviceTriggerListensForItsKindOnTheEventTopic) {
  Device device;
  // An id containing '/' still produces a valid topic; the device identifier keeps the '/'.
  device.id = "cam/1";
  device.name = "Door";
  const DiscoveryConfig trigger = trigger_config(context(), device, "motion detected");
  expect_valid(trigger.topic, trigger.payload);
  EXPECT_TRUE(trigger.topic.starts_with("homeassistant/device_automation/zelo/")) << trigger.topic;
  const json::Value& c = trigger.payload;
  EXPECT_EQ(c["automation_type"], "trigger");
  EXPECT_EQ(c["topic"], Topics{"zelo"}.event("cam/1"));
  EXPECT_EQ(c["value_template"], "{{ value_json['eventType'] }}");
  EXPECT_EQ(c["payload"], "motion detected");
  EXPECT_EQ(c["type"], "motion detected");
  EXPECT_EQ(c["subtype"], "event");
  EXPECT_EQ(c["device"]["identifiers"][0], "zelo_cam/1");
  // Each event kind gets its own trigger topic.
  EXPECT_NE(trigger_config(context(), device, "other").topic, trigger.topic);
}

TEST(Discovery, TheBridgeHasItsOwnDeviceAndEntities) {
  // For both a plain and a nested base, the bridge yields four configs: cloud connectivity, device
  // count, version and a refresh button. Each is available only through the bridge's state topic,
  // and the device name adds the base unless it is "zelo".
  for (const std::string base : {"zelo", "home/zelo"}) {
    const std::vector<DiscoveryConfig> configs = bridge_configs(context(base));
    ASSERT_EQ(configs.size(), 4u);
    const std::string node = discovery_id(base);
    std::map<std::string, json::Value> by_topic;
    for (const DiscoveryConfig& c : configs) {
      expect_valid(c.topic, c.payload);
      EXPECT_EQ(c.payload["device"]["identifiers"], json::Value::array({"zelo_bridge_" + node}));
      EXPECT_EQ(c.payload["device"]["name"], base == "zelo" ? "Zelo bridge" : "Zelo bridge (" + base + ")");
      EXPECT_EQ(c.payload["device"]["model"], "zelo-mqtt");
      ASSERT_EQ(c.payload["availability"].size(), 1u);
      EXPECT_EQ(c.payload["availability"][0]["topic"], base + "/bridge/state");
      by_topic[c.topic] = c.payload;
    }
    const json::Value& cloud = by_topic["homeassistant/binary_sensor/" + node + "/bridge_cloud/config"];
    EXPECT_EQ(cloud["device_class"], "connectivity");
    EXPECT_EQ(cloud["state_topic"], base + "/bridge/cloud");
    EXPECT_EQ(cloud["payload_on"], "online");
    EXPECT_EQ(cloud["entity_category"], "diagnostic");
    EXPECT_EQ(by_topic["homeassistant/sensor/" + node + "/bridge_devices/config"]["value_template"],
              "{{ value_json.device_count }}");
    EXPECT_EQ(by_topic["homeassistant/sensor/" + node + "/bridge_version/config"]["state_topic"], base + "/bridge/info");
    const json::Value& refresh = by_topic["homeassistant/button/" + node + "/bridge_refresh/config"];
    EXPECT_EQ(refresh["command_topic"], base + "/bridge/request/refresh");
    EXPECT_EQ(refresh["payload_press"], "{}");
    EXPECT_EQ(refresh["entity_category"], "config");
  }
}

TEST(SensorClass, FollowsTheUnit) {
  struct Case {
    std::string unit, code, device_class, state_class, shown;
  };
  // The unit picks the device class, and "℃" is shown as "°C". For "%", the class comes from the
  // code: humidity_value and battery get one, dimmer none. kWh totals increase, and every other
  // unit is a measurement.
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

namespace {

// Limits beyond the 64-bit range are clamped to INT64_MIN and INT64_MAX and still count as a
// range; the fractional step 2.5 becomes 2.
TEST(ThingModel, RangesBeyondTheIntegersAreClampedNotConverted) {
  const ThingModel model = parse_thing_model(*json::parse(
      R"({"services":[{"properties":[{"code":"x","access_mode":"rw","type_spec":{"type":"value","min":-1e300,"max":1e300,"step":2.5}}]}]})"));
  ASSERT_EQ(model.properties.size(), 1u);
  EXPECT_TRUE(model.properties[0].has_range);
  EXPECT_EQ(model.properties[0].min, INT64_MIN);
  EXPECT_EQ(model.properties[0].max, INT64_MAX);
  EXPECT_EQ(model.properties[0].step, 2);
}

}  // namespace
}  // namespace zelo::mqtt
