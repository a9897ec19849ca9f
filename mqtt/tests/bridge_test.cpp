#include "bridge.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "fakes.hpp"
#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

using testing::FakeMqttClient;
using testing::FakePlatform;

struct BridgeTest : ::testing::Test {
  BridgeTest() { platform.account = testing::sample_account(); }

  // Reads the account and connects; the record starts after the first snapshot.
  void start() {
    ASSERT_TRUE(bridge.read_account());
    bridge.connected();
    mqtt.published.clear();
    platform.requests.clear();
  }
  void receive(const std::string& topic, const std::string& payload) { bridge.message({topic, payload, false}); }
  json::Value last_json(const std::string& topic) {
    auto p = mqtt.last(topic);
    if (!p) return nullptr;
    return *json::parse(p->payload);
  }

  FakeMqttClient mqtt;
  FakePlatform platform;
  std::FILE* log_file = std::tmpfile();
  Logger log{LogLevel::Debug, log_file};
  Bridge bridge{BridgeSettings{}, mqtt, platform, log};
};

TEST_F(BridgeTest, StartReadsDevicesOnceAndAModelPerProductThenPublishesTheSnapshotOnConnect) {
  ASSERT_TRUE(bridge.read_account());
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"devices", "model light-01", "model plug-01", "model sensor-01",
                                                         "model camera-01"}));
  EXPECT_TRUE(mqtt.published.empty()) << "nothing goes out before the broker is there";
  bridge.connected();
  ASSERT_FALSE(mqtt.published.empty());
  EXPECT_EQ(mqtt.published.front().topic, "zelo/bridge/state");
  EXPECT_EQ(mqtt.published.front().payload, R"({"state":"online"})");
  EXPECT_TRUE(mqtt.published.front().retain);
  EXPECT_EQ(mqtt.published.front().qos, 1);
  auto state = mqtt.last("zelo/light-01");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->payload, R"({"switch_led":true,"work_mode":"white","bright_value":500,"temp_value":300})");
  EXPECT_TRUE(state->retain);
  EXPECT_EQ(mqtt.last("zelo/sensor-01/availability")->payload, R"({"state":"online"})");
  EXPECT_EQ(last_json("zelo/light-01/light")["state"], "ON");
  EXPECT_EQ(last_json("zelo/bridge/devices").size(), 4u);
  EXPECT_TRUE(mqtt.last("homeassistant/light/zelo_light-01/light/config"));
  for (const char* topic : {"zelo/+/set", "zelo/+/get", "zelo/+/light/set", "homeassistant/status"}) {
    EXPECT_NE(std::find(mqtt.subscriptions.begin(), mqtt.subscriptions.end(), topic), mqtt.subscriptions.end()) << topic;
  }
  // Configs come before states: Home Assistant needs the entity before its value.
  std::size_t last_config = 0, first_state = mqtt.published.size();
  for (std::size_t i = 0; i < mqtt.published.size(); ++i) {
    if (mqtt.published[i].topic.starts_with("homeassistant/")) last_config = i;
    if (mqtt.published[i].topic == "zelo/light-01") first_state = std::min(first_state, i);
  }
  EXPECT_LT(last_config, first_state);
}

TEST_F(BridgeTest, SetSendsOneControlRequestAndTheEventComesBackAsState) {
  start();
  receive("zelo/light-01/set", R"({"switch_led":false,"bright_value":20})");
  EXPECT_EQ(platform.requests, (std::vector<std::string>{R"(control light-01 {"switch_led":false,"bright_value":20})"}));
  bridge.events({mq::DevicePropertyChange{"light-01", {{"switch_led", false, 1}, {"bright_value", 20, 1}}}});
  EXPECT_EQ(last_json("zelo/light-01")["switch_led"], false);
  EXPECT_EQ(last_json("zelo/light-01/light")["state"], "OFF");
  mqtt.published.clear();
  bridge.events({mq::DevicePropertyChange{"light-01", {{"switch_led", false, 2}}}});
  EXPECT_TRUE(mqtt.published.empty()) << "an unchanged value publishes nothing";
}

TEST_F(BridgeTest, BadCommandsAreRefusedOnTheBridgeEventTopicWithoutARequest) {
  start();
  struct Case {
    std::string topic, payload, device, code;
  };
  const Case cases[] = {
      {"zelo/nobody/set", R"({"switch_led":true})", "nobody", ""},
      {"zelo/light-01/set", R"({"nope":true})", "light-01", "nope"},
      {"zelo/light-01/set", R"({"switch_led":"yes"})", "light-01", "switch_led"},
      {"zelo/light-01/set", R"({"bright_value":5000})", "light-01", "bright_value"},
      {"zelo/light-01/set", R"([true])", "light-01", ""},
      {"zelo/light-01/set", "\xff\xfe", "light-01", ""},
      {"zelo/light-01/set", std::string(70000, '{'), "light-01", ""},
      {"zelo/plug-01/set", R"({"cur_power":1})", "plug-01", "cur_power"},
      {"zelo/plug-01/light/set", R"({"state":"ON"})", "plug-01", ""},
      {"zelo/light-01/light/set", R"({"state":"DIM"})", "light-01", "state"},
      {"zelo/plug-01/snapshot/set", "PRESS", "plug-01", ""},
  };
  for (const Case& c : cases) {
    mqtt.published.clear();
    receive(c.topic, c.payload);
    auto event = mqtt.last("zelo/bridge/event");
    ASSERT_TRUE(event) << c.topic << " " << c.payload.substr(0, 40);
    EXPECT_FALSE(event->retain);
    const json::Value e = *json::parse(event->payload);
    EXPECT_EQ(e["type"], "command_failed");
    EXPECT_EQ(e["data"]["device"], c.device);
    EXPECT_EQ(e["data"]["code"], c.code) << c.payload.substr(0, 40);
  }
  EXPECT_TRUE(platform.requests.empty());
}

TEST_F(BridgeTest, APlatformRefusalIsReportedAndNotRetried) {
  start();
  platform.control_error = "data point refused";
  receive("zelo/light-01/set", R"({"switch_led":true})");
  EXPECT_EQ(platform.requests.size(), 1u);
  EXPECT_NE(mqtt.last("zelo/bridge/event")->payload.find("data point refused"), std::string::npos);
}

TEST_F(BridgeTest, LightCommandsAreTranslatedAndRetainedCommandsIgnored) {
  start();
  receive("zelo/light-01/light/set", R"({"state":"ON","brightness":128,"color_temp":6500})");
  bridge.message({"zelo/light-01/set", R"({"switch_led":true})", true});
  EXPECT_EQ(platform.requests,
            (std::vector<std::string>{R"(control light-01 {"switch_led":true,"bright_value":128,"temp_value":1000})"}));
}

TEST_F(BridgeTest, GetRereadsTheDeviceAndRepublishesItsState) {
  start();
  platform.account["devices"][0]["status"][0]["value"] = false;  // light-01 switch_led
  receive("zelo/light-01/get", "");
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"detail light-01"}));
  EXPECT_EQ(last_json("zelo/light-01")["switch_led"], false);
}

TEST_F(BridgeTest, AReadWhoseAnswerHoldsNoStatusIsRefusedAndTheCacheKept) {
  start();
  platform.account["devices"][0].erase("status");  // light-01
  receive("zelo/light-01/get", "");
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"detail light-01"}));
  const json::Value event = last_json("zelo/bridge/event");
  EXPECT_EQ(event["type"], "command_failed");
  EXPECT_EQ(event["data"]["device"], "light-01");
  EXPECT_FALSE(mqtt.last("zelo/light-01")) << "nothing is published from such an answer";
}

// A full republish goes out while the client takes it, and the rest once it has drained;
// retained topics are marked as carrying only their latest value, events as each counting.
TEST_F(BridgeTest, AFullRepublishWaitsWhileTheClientIsBusyAndOnlyRetainedTopicsMayBeMerged) {
  ASSERT_TRUE(bridge.read_account());
  mqtt.busy_after = 5;
  bridge.connected();
  const std::size_t first = mqtt.published.size();
  EXPECT_LT(first, 10u);
  EXPECT_FALSE(mqtt.last("zelo/sensor-01")) << "states wait until the configs are out";
  mqtt.busy_after = 0;
  bridge.publish_due();
  EXPECT_TRUE(mqtt.last("zelo/sensor-01"));
  EXPECT_TRUE(mqtt.last("homeassistant/switch/zelo_plug-01/switch_1/config"));
  for (const auto& p : mqtt.published) {
    const bool latest = p.delivery == Delivery::Latest;
    EXPECT_EQ(latest, p.retain) << p.topic << ": retained topics carry only their latest value";
  }
  bridge.events({mq::Raw{R"({"eventType":"doorbell","data":{"devId":"camera-01"}})"}});
  EXPECT_EQ(mqtt.published.back().delivery, Delivery::Every);
}

TEST_F(BridgeTest, OnlineStatusAndRawEventsReachTheirTopics) {
  start();
  bridge.events({mq::OnlineStatusChange{"sensor-01", "offline", 5}});
  EXPECT_EQ(mqtt.last("zelo/sensor-01/availability")->payload, R"({"state":"offline"})");
  EXPECT_TRUE(mqtt.last("zelo/sensor-01/availability")->retain);
  const std::string raw = R"({"eventType":"doorbell","data":{"devId":"camera-01"}})";
  bridge.events({mq::Raw{raw}});
  auto event = mqtt.last("zelo/camera-01/event");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload, raw);
  EXPECT_FALSE(event->retain);
  const std::string odd = R"({"eventType":5,"data":{"devId":"camera-01","name":"Gate"}})";
  bridge.events({mq::Raw{odd}});  // an event type that is no text is passed on, not thrown over
  EXPECT_EQ(mqtt.last("zelo/camera-01/event")->payload, odd);
  bridge.events({mq::DevicePropertyChange{"ghost", {{"x", 1, 1}}}});  // not bridged: nothing
  EXPECT_FALSE(mqtt.last("zelo/ghost"));
}

TEST_F(BridgeTest, HomeAssistantBirthRepublishesConfigsThenStates) {
  start();
  receive("homeassistant/status", "offline");
  EXPECT_TRUE(mqtt.published.empty());
  receive("homeassistant/status", "online");
  ASSERT_FALSE(mqtt.published.empty());
  EXPECT_TRUE(mqtt.published.front().topic.starts_with("homeassistant/"));
  EXPECT_TRUE(mqtt.last("zelo/plug-01"));
}

TEST_F(BridgeTest, NothingIsPublishedWhileDisconnectedAndEverythingOnReconnect) {
  start();
  bridge.disconnected();
  bridge.events({mq::DevicePropertyChange{"plug-01", {{"switch_1", true, 1}}}});
  EXPECT_TRUE(mqtt.published.empty());
  bridge.connected();
  EXPECT_EQ(last_json("zelo/plug-01")["switch_1"], true);
  EXPECT_EQ(mqtt.published.front().topic, "zelo/bridge/state");
  EXPECT_TRUE(mqtt.last("homeassistant/switch/zelo_plug-01/switch_1/config"));
}

TEST_F(BridgeTest, RefreshClearsRemovedDevicesAnnouncesNewOnesAndKeepsRenamedEntities) {
  start();
  json::Value& devices = platform.account["devices"];
  json::Value sensor = devices[2];
  devices.erase(2);  // sensor-01 is gone
  sensor["id"] = "sensor-02";
  devices.push_back(sensor);
  devices[0]["name"] = "Reading lamp";
  ASSERT_TRUE(bridge.read_account());
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"devices"})) << "the product's model is known";

  auto cleared = mqtt.last("homeassistant/sensor/zelo_sensor-01/va_temperature/config");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->payload, "");
  EXPECT_TRUE(cleared->retain);
  EXPECT_EQ(mqtt.last("zelo/sensor-01")->payload, "");
  EXPECT_TRUE(mqtt.last("homeassistant/sensor/zelo_sensor-02/va_temperature/config"));
  auto renamed = last_json("homeassistant/light/zelo_light-01/light/config");
  EXPECT_EQ(renamed["device"]["name"], "Reading lamp");
  EXPECT_EQ(renamed["unique_id"], "zelo_light-01_light");

  std::vector<std::string> types;
  for (const auto& p : mqtt.on("zelo/bridge/event")) types.push_back((*json::parse(p.payload))["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"device_added", "device_removed"}));
  EXPECT_EQ(last_json("zelo/bridge/devices").size(), 4u);
}

TEST_F(BridgeTest, RefreshPublishesOnlyWhatChanged) {
  start();
  ASSERT_TRUE(bridge.read_account());
  EXPECT_TRUE(mqtt.published.empty());
  platform.account["devices"][1]["status"][0]["value"] = true;  // plug-01 switch_1
  platform.account["devices"][1]["online"] = false;
  ASSERT_TRUE(bridge.read_account());
  EXPECT_EQ(mqtt.published.size(), 2u);
  EXPECT_EQ(last_json("zelo/plug-01")["switch_1"], true);
  EXPECT_EQ(mqtt.last("zelo/plug-01/availability")->payload, R"({"state":"offline"})");
  platform.fail_devices = true;
  EXPECT_FALSE(bridge.read_account());
  EXPECT_EQ(bridge.device_count(), 4u) << "a failed read keeps the cache";
}

// Events sent while the event stream was away are lost: every connection after the
// first reads the account again and publishes only what changed.
TEST_F(BridgeTest, AReconnectOfTheEventStreamRereadsTheAccountAndPublishesWhatChanged) {
  start();
  EXPECT_FALSE(bridge.event_stream_connected()) << "the first connection follows the first read";
  platform.account["devices"][1]["status"][0]["value"] = true;  // plug-01 switch_1, missed
  ASSERT_TRUE(bridge.event_stream_connected());
  ASSERT_TRUE(bridge.read_account());
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"devices"}));
  ASSERT_EQ(mqtt.published.size(), 1u);
  EXPECT_EQ(last_json("zelo/plug-01")["switch_1"], true);
}

TEST_F(BridgeTest, StopPublishesTheBridgeOffline) {
  start();
  bridge.stop();
  EXPECT_EQ(mqtt.last("zelo/bridge/state")->payload, R"({"state":"offline"})");
  EXPECT_TRUE(mqtt.last("zelo/bridge/state")->retain);
}

TEST_F(BridgeTest, NoDiscoveryAndNoRetainAreObeyed) {
  Bridge quiet({"home", "ha", false, false, std::nullopt}, mqtt, platform, log);
  ASSERT_TRUE(quiet.read_account());
  quiet.connected();
  for (const auto& p : mqtt.published) EXPECT_FALSE(p.topic.starts_with("ha/")) << p.topic;
  EXPECT_FALSE(mqtt.last("home/light-01")->retain);
  EXPECT_TRUE(mqtt.last("home/light-01/availability")->retain);
}

TEST(Logger, MasksSecretsAndKeepsOneLinePerMessage) {
  Logger log(LogLevel::Info, stderr);
  log.add_secret("zl-eu8Kq3Vn7Wx2Rt5Lm9Pd");
  log.add_secret("hunter2");
  EXPECT_EQ(log.mask("key zl-eu8Kq3Vn7Wx2Rt5Lm9Pd and hunter2\nnext"), "key *** and *** next");
  EXPECT_FALSE(log.enabled(LogLevel::Debug));
}

}  // namespace
}  // namespace zelo::mqtt
