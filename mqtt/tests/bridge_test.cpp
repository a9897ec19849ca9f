/*
 * Tests the bridge between the cloud platform and an MQTT broker, driving it through a fake broker
 * client and a fake platform that record publishes, subscriptions and requests. Each test uses the
 * fixture's bridge on default settings over a sample account of four devices, or builds its own
 * bridge from changed settings on the same fakes. The usual order is read_account, then connected,
 * then messages, events and event-stream calls, after which the recorded publishes are checked.
 * start() clears both records after the first full publish, so later expectations see only what
 * the test itself caused. Commands and their refusals, state topics, discovery configs, clearing
 * of stale retained topics, bridge requests and the cloud status are covered.
 */
#include "bridge.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "fakes.hpp"
#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

using testing::FakeMqttClient;
using testing::FakePlatform;

// The default settings with some changed.
template <class Change>
BridgeSettings settings_with(Change change) {
  // Starts from default-constructed settings and lets the lambda edit them, so each test names
  // only the settings that differ.
  BridgeSettings s;
  change(s);
  return s;
}

struct BridgeTest : ::testing::Test {
  // Every fixture bridge reads the same sample account; tests edit platform.account to change what
  // the next read returns.
  BridgeTest() { platform.account = testing::sample_account(); }

  // Reads the account and connects; the record starts after the first snapshot.
  void start() {
    // The first read fetches devices, rooms and models; connected then publishes everything and
    // subscribes.
    ASSERT_TRUE(bridge.read_account());
    bridge.connected();
    // Both records are cleared, so later expectations count only publishes and requests that
    // follow.
    mqtt.published.clear();
    platform.requests.clear();
  }
  // Messages fed here are never retained; tests that need a retained message call bridge.message
  // directly.
  void receive(const std::string& topic, const std::string& payload) { bridge.message({topic, payload, false}); }
  json::Value last_json(const std::string& topic) {
    auto p = mqtt.last(topic);
    // Returns null when nothing was published on the topic, and otherwise the last payload parsed.
    if (!p) return nullptr;
    return *json::parse(p->payload);
  }

  FakeMqttClient mqtt;
  FakePlatform platform;
  // Log output goes to an anonymous temporary file rather than the console.
  std::FILE* log_file = std::tmpfile();
  Logger log{LogLevel::Debug, log_file};
  // Declared after the fakes and the logger it refers to, so those are constructed before it.
  Bridge bridge{BridgeSettings{}, mqtt, platform, log};
};

TEST_F(BridgeTest, StartReadsDevicesOnceAndAModelPerProductThenPublishesTheSnapshotOnConnect) {
  ASSERT_TRUE(bridge.read_account());
  // One device list, one rooms read per home (1001 and 1002), then one model per product, in that
  // order.
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"devices", "rooms 1001", "rooms 1002", "model light-01",
                                                         "model plug-01", "model sensor-01", "model camera-01"}));
  EXPECT_TRUE(mqtt.published.empty()) << "nothing goes out before the broker is there";
  bridge.connected();
  ASSERT_FALSE(mqtt.published.empty());
  // The bridge's online state is the first publish, retained at QoS 1.
  EXPECT_EQ(mqtt.published.front().topic, "zelo/bridge/state");
  EXPECT_EQ(mqtt.published.front().payload, R"({"state":"online"})");
  EXPECT_TRUE(mqtt.published.front().retain);
  EXPECT_EQ(mqtt.published.front().qos, 1);
  auto state = mqtt.last("zelo/light-01");
  ASSERT_TRUE(state);
  // The device's own topic carries its status values as one flat JSON object.
  EXPECT_EQ(state->payload, R"({"switch_led":true,"work_mode":"white","bright_value":500,"temp_value":300})");
  EXPECT_TRUE(state->retain);
  EXPECT_EQ(mqtt.last("zelo/sensor-01/availability")->payload, R"({"state":"online"})");
  EXPECT_EQ(last_json("zelo/light-01/light")["state"], "ON");
  // The device list holds all four devices of the sample account.
  EXPECT_EQ(last_json("zelo/bridge/devices").size(), 4u);
  EXPECT_TRUE(mqtt.last("homeassistant/light/zelo/light-01_light/config"));
  // Commands, reads, light commands and the discovery status topic are all subscribed on connect.
  for (const char* topic : {"zelo/+/set", "zelo/+/get", "zelo/+/light/set", "homeassistant/status"}) {
    EXPECT_NE(std::find(mqtt.subscriptions.begin(), mqtt.subscriptions.end(), topic), mqtt.subscriptions.end()) << topic;
  }
  // Configs come before states: Home Assistant needs the entity before its value.
  std::size_t last_config = 0, first_state = mqtt.published.size();
  // Tracks the index of the last discovery config and of the first light state; the check below
  // passes only if every config precedes that state.
  for (std::size_t i = 0; i < mqtt.published.size(); ++i) {
    if (mqtt.published[i].topic.starts_with("homeassistant/")) last_config = i;
    if (mqtt.published[i].topic == "zelo/light-01") first_state = std::min(first_state, i);
  }
  EXPECT_LT(last_config, first_state);
}

TEST_F(BridgeTest, SetSendsOneControlRequestAndTheEventComesBackAsState) {
  start();
  receive("zelo/light-01/set", R"({"switch_led":false,"bright_value":20})");
  // Both properties go out in a single control request, carried as sent.
  EXPECT_EQ(platform.requests, (std::vector<std::string>{R"(control light-01 {"switch_led":false,"bright_value":20})"}));
  // The state topic changes only when the property event comes back, not when the command is sent.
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
  // Each case gives the device and the offending code expected in the failure event; an empty code
  // refuses the whole target or payload: an unknown device, a non-object, invalid bytes, 70000
  // open braces, a plug light command, or a snapshot press on a plug.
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
    // Failure events are not retained, so a later subscriber does not receive old refusals.
    EXPECT_FALSE(event->retain);
    const json::Value e = *json::parse(event->payload);
    EXPECT_EQ(e["type"], "command_failed");
    EXPECT_EQ(e["data"]["device"], c.device);
    EXPECT_EQ(e["data"]["code"], c.code) << c.payload.substr(0, 40);
  }
  // Not one of the cases reached the platform.
  EXPECT_TRUE(platform.requests.empty());
}

TEST_F(BridgeTest, APlatformRefusalIsReportedAndNotRetried) {
  start();
  // Every control request from now on fails with this message.
  platform.control_error = "data point refused";
  receive("zelo/light-01/set", R"({"switch_led":true})");
  // A single request: the refusal is reported on the event topic, not retried.
  EXPECT_EQ(platform.requests.size(), 1u);
  EXPECT_NE(mqtt.last("zelo/bridge/event")->payload.find("data point refused"), std::string::npos);
}

TEST_F(BridgeTest, LightCommandsAreTranslatedAndRetainedCommandsIgnored) {
  start();
  // As the expected request shows, brightness 128 passes as bright_value 128 and color_temp 6500
  // becomes temp_value 1000.
  receive("zelo/light-01/light/set", R"({"state":"ON","brightness":128,"color_temp":6500})");
  // This set is retained and so ignored; the only request is the light command's.
  bridge.message({"zelo/light-01/set", R"({"switch_led":true})", true});
  EXPECT_EQ(platform.requests,
            (std::vector<std::string>{R"(control light-01 {"switch_led":true,"bright_value":128,"temp_value":1000})"}));
}

TEST_F(BridgeTest, GetRereadsTheDeviceAndRepublishesItsState) {
  start();
  // Changes what the next detail read returns; the bridge's cache still holds true.
  platform.account["devices"][0]["status"][0]["value"] = false;  // light-01 switch_led
  // A get takes one detail request, and the value read is republished.
  receive("zelo/light-01/get", "");
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"detail light-01"}));
  EXPECT_EQ(last_json("zelo/light-01")["switch_led"], false);
}

TEST_F(BridgeTest, AReadWhoseAnswerHoldsNoStatusIsRefusedAndTheCacheKept) {
  start();
  // With no status in the answer, the read is reported as failed and the cached state is left as
  // it was.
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
  // After five publishes the fake reports itself busy, so connected stops partway through the full
  // republish.
  mqtt.busy_after = 5;
  bridge.connected();
  const std::size_t first = mqtt.published.size();
  // Fewer than ten went out, so the states that follow the configs are still pending.
  EXPECT_LT(first, 10u);
  EXPECT_FALSE(mqtt.last("zelo/sensor-01")) << "states wait until the configs are out";
  mqtt.busy_after = 0;
  // Once the client takes more again, publish_due sends the rest.
  bridge.publish_due();
  EXPECT_TRUE(mqtt.last("zelo/sensor-01"));
  EXPECT_TRUE(mqtt.last("homeassistant/switch/zelo/plug-01_switch_1/config"));
  // Retained publishes are marked Latest, so a queue may keep only the newest per topic;
  // non-retained publishes are not.
  for (const auto& p : mqtt.published) {
    const bool latest = p.delivery == Delivery::Latest;
    EXPECT_EQ(latest, p.retain) << p.topic << ": retained topics carry only their latest value";
  }
  bridge.events({mq::Raw{R"({"eventType":"doorbell","data":{"devId":"camera-01"}})"}});
  // Device events are not retained and each one is delivered, never merged.
  EXPECT_EQ(mqtt.last("zelo/camera-01/event")->delivery, Delivery::Every);
}

TEST_F(BridgeTest, OnlineStatusAndRawEventsReachTheirTopics) {
  start();
  // An offline status lands on the availability topic, retained.
  bridge.events({mq::OnlineStatusChange{"sensor-01", "offline", 5}});
  EXPECT_EQ(mqtt.last("zelo/sensor-01/availability")->payload, R"({"state":"offline"})");
  EXPECT_TRUE(mqtt.last("zelo/sensor-01/availability")->retain);
  const std::string raw = R"({"eventType":"doorbell","data":{"devId":"camera-01"}})";
  // A raw event is routed by its data.devId to that device's event topic, with the payload passed
  // on unchanged.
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
  // An offline status republishes nothing; only online triggers the configs, then the states.
  receive("homeassistant/status", "offline");
  EXPECT_TRUE(mqtt.published.empty());
  receive("homeassistant/status", "online");
  ASSERT_FALSE(mqtt.published.empty());
  EXPECT_TRUE(mqtt.published.front().topic.starts_with("homeassistant/"));
  EXPECT_TRUE(mqtt.last("zelo/plug-01"));
}

TEST_F(BridgeTest, NothingIsPublishedWhileDisconnectedAndEverythingOnReconnect) {
  start();
  // While disconnected, events still update the cache; reconnecting publishes them along with
  // everything else.
  bridge.disconnected();
  bridge.events({mq::DevicePropertyChange{"plug-01", {{"switch_1", true, 1}}}});
  EXPECT_TRUE(mqtt.published.empty());
  bridge.connected();
  EXPECT_EQ(last_json("zelo/plug-01")["switch_1"], true);
  EXPECT_EQ(mqtt.published.front().topic, "zelo/bridge/state");
  EXPECT_TRUE(mqtt.last("homeassistant/switch/zelo/plug-01_switch_1/config"));
}

TEST_F(BridgeTest, RefreshClearsRemovedDevicesAnnouncesNewOnesAndKeepsRenamedEntities) {
  start();
  json::Value& devices = platform.account["devices"];
  // The sensor is copied before it is erased, then added back under a new id, so one device leaves
  // and another of the same product arrives.
  json::Value sensor = devices[2];
  devices.erase(2);  // sensor-01 is gone
  sensor["id"] = "sensor-02";
  devices.push_back(sensor);
  devices[0]["name"] = "Reading lamp";
  ASSERT_TRUE(bridge.read_account());
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"devices", "rooms 1001", "rooms 1002"}))
      << "the product's model is known";

  auto cleared = mqtt.last("homeassistant/sensor/zelo/sensor-01_va_temperature/config");
  ASSERT_TRUE(cleared);
  // Clearing is an empty retained payload, which removes the retained config and state from the
  // broker.
  EXPECT_EQ(cleared->payload, "");
  EXPECT_TRUE(cleared->retain);
  EXPECT_EQ(mqtt.last("zelo/sensor-01")->payload, "");
  EXPECT_TRUE(mqtt.last("homeassistant/sensor/zelo/sensor-02_va_temperature/config"));
  auto renamed = last_json("homeassistant/light/zelo/light-01_light/config");
  EXPECT_EQ(renamed["device"]["name"], "Reading lamp");
  // The unique id follows the device id, not its name, so a renamed device keeps its entity.
  EXPECT_EQ(renamed["unique_id"], "zelo_light-01_light");

  std::vector<std::string> types;
  for (const auto& p : mqtt.on("zelo/bridge/event")) types.push_back((*json::parse(p.payload))["type"]);
  // The added device is announced before the removed one.
  EXPECT_EQ(types, (std::vector<std::string>{"device_added", "device_removed"}));
  // Four devices again: one gone and one added.
  EXPECT_EQ(last_json("zelo/bridge/devices").size(), 4u);
}

TEST_F(BridgeTest, RefreshPublishesOnlyWhatChanged) {
  start();
  // A reread with nothing changed publishes nothing.
  ASSERT_TRUE(bridge.read_account());
  EXPECT_TRUE(mqtt.published.empty());
  platform.account["devices"][1]["status"][0]["value"] = true;  // plug-01 switch_1
  platform.account["devices"][1]["online"] = false;
  ASSERT_TRUE(bridge.read_account());
  // Two publishes: the plug's state and its availability.
  EXPECT_EQ(mqtt.published.size(), 2u);
  EXPECT_EQ(last_json("zelo/plug-01")["switch_1"], true);
  EXPECT_EQ(mqtt.last("zelo/plug-01/availability")->payload, R"({"state":"offline"})");
  platform.fail_devices = true;
  // A failing read returns false.
  EXPECT_FALSE(bridge.read_account());
  EXPECT_EQ(bridge.device_count(), 4u) << "a failed read keeps the cache";
}

// Events sent while the event stream was away are lost: every connection after the
// first reads the account again and publishes only what changed.
TEST_F(BridgeTest, AReconnectOfTheEventStreamRereadsTheAccountAndPublishesWhatChanged) {
  start();
  EXPECT_FALSE(bridge.event_stream_connected()) << "the first connection follows the first read";
  platform.account["devices"][1]["status"][0]["value"] = true;  // plug-01 switch_1, missed
  // The second connection returns true, telling the caller to read the account again.
  ASSERT_TRUE(bridge.event_stream_connected());
  mqtt.published.clear();  // the cloud online
  ASSERT_TRUE(bridge.read_account());
  // Models are cached, so the reread asks only for devices and rooms.
  EXPECT_EQ(platform.requests, (std::vector<std::string>{"devices", "rooms 1001", "rooms 1002"}));
  // Only the missed change is published.
  ASSERT_EQ(mqtt.published.size(), 1u);
  EXPECT_EQ(last_json("zelo/plug-01")["switch_1"], true);
}

TEST_F(BridgeTest, StopPublishesTheBridgeOffline) {
  start();
  // Stop publishes the retained offline state, so subscribers learn the bridge is gone.
  bridge.stop();
  EXPECT_EQ(mqtt.last("zelo/bridge/state")->payload, R"({"state":"offline"})");
  EXPECT_TRUE(mqtt.last("zelo/bridge/state")->retain);
}

TEST_F(BridgeTest, NoDiscoveryAndNoRetainAreObeyed) {
  // A bridge with its own base topic and discovery prefix, discovery off and retain off, on the
  // fixture's fakes.
  Bridge quiet(settings_with([](BridgeSettings& s) {
                 s.base_topic = "home";
                 s.discovery_prefix = "ha";
                 s.discovery = false;
                 s.retain = false;
               }),
               mqtt, platform, log);
  ASSERT_TRUE(quiet.read_account());
  quiet.connected();
  for (const auto& p : mqtt.published) EXPECT_FALSE(p.topic.starts_with("ha/")) << p.topic;
  // With retain off the state topic is not retained.
  EXPECT_FALSE(mqtt.last("home/light-01")->retain);
  // Availability stays retained even with retain off.
  EXPECT_TRUE(mqtt.last("home/light-01/availability")->retain);
}

// What the broker holds from earlier runs: the bridge keeps what it still publishes and
// clears the rest once the collection after a connect is over.
TEST_F(BridgeTest, RetainedTopicsOfGoneDevicesEntitiesAndEarlierIdFormsAreClearedAfterTheCollection) {
  start();
  // After connected, the bridge collects what the broker retains on its subscriptions.
  ASSERT_TRUE(bridge.collecting());
  std::string kept_config;
  // These wildcard subscriptions serve the collection; zelo/+ is checked below to be gone once it
  // ends.
  for (const char* subscription : {"homeassistant/+/+/+/config", "zelo/+", "zelo/+/availability", "zelo/+/light"}) {
    EXPECT_NE(std::find(mqtt.subscriptions.begin(), mqtt.subscriptions.end(), subscription), mqtt.subscriptions.end());
  }
  // Connecting again republishes the configs, and one plug config among them is picked as still
  // published.
  bridge.connected();  // the configs published again: one to find as still published
  for (const auto& p : mqtt.published) {
    if (p.topic.starts_with("homeassistant/switch/zelo/") && p.payload.find("\"zelo_plug-01\"") != std::string::npos) {
      kept_config = p.topic;
    }
  }
  ASSERT_FALSE(kept_config.empty());
  // The collected mark is published not retained; its payload identifies this connection's
  // collection.
  const auto mark = mqtt.last("zelo/bridge/collected");
  ASSERT_TRUE(mark && !mark->retain);
  mqtt.published.clear();
  // Builds a discovery config whose device carries the given identifier and via_device, with extra
  // fields placed before device.
  const auto config_of = [](const std::string& identifier, const std::string& via, const std::string& extra = "") {
    return R"({"name":"x",)" + extra + R"("device":{"identifiers":[")" + identifier + R"("],"via_device":")" + via + R"("}})";
  };
  const std::vector<std::pair<std::string, std::string>> retained = {
      {"zelo/gone-01", R"({"switch_1":true})"},
      {"zelo/gone-01/availability", R"({"state":"online"})"},
      {"zelo/gone-01/light", R"({"state":"ON"})"},
      {"zelo/plug-01", R"({"switch_1":true})"},
      {"zelo/bridge/state", R"({"state":"online"})"},
      {"homeassistant/switch/zelo/gone-01_switch_1/config", config_of("zelo_gone-01", "zelo_bridge_zelo")},
      {kept_config, config_of("zelo_plug-01", "zelo_bridge_zelo")},
      {"homeassistant/sensor/zelo/plug-01_retired/config", config_of("zelo_plug-01", "zelo_bridge_zelo")},
      {"homeassistant/device_automation/zelo/camera-01_event_ring/config",
       config_of("zelo_camera-01", "zelo_bridge_zelo", R"("type":"ring",)")},
      // the id form of earlier versions, and a copy under another base topic
      {"homeassistant/switch/zelo_plug-01/switch_1/config", config_of("zelo_plug-01", "zelo_bridge")},
      {"homeassistant/switch/other/plug-01_switch_1/config", config_of("zelo_plug-01", "zelo_bridge_other")},
      // another bridge's device, and another integration's: not this bridge's
      {"homeassistant/switch/other/plug-77_switch_1/config", config_of("zelo_plug-77", "zelo_bridge_other")},
      {"homeassistant/light/hue/lamp/config", R"({"name":"lamp"})"},
  };
  // All are fed as retained, as the broker sends them on subscribe.
  for (const auto& [topic, payload] : retained) bridge.message({topic, payload, true});
  bridge.message({"zelo/gone-02", R"({"a":1})", false});  // live, not retained: not collected
  EXPECT_TRUE(mqtt.published.empty()) << "nothing is cleared before the collection is over";
  // A mark with another payload belongs to an earlier connection and does not end the collection.
  bridge.message({"zelo/bridge/collected", "1", false});  // the mark of the connection before
  EXPECT_TRUE(bridge.collecting());
  // The mark comes back after everything the broker retains: the collection is over.
  bridge.message({"zelo/bridge/collected", mark->payload, false});
  EXPECT_FALSE(bridge.collecting());
  std::set<std::string> cleared;
  for (const auto& p : mqtt.published) {
    if (p.payload.empty()) {
      EXPECT_TRUE(p.retain) << p.topic;
      cleared.insert(p.topic);
    }
  }
  // Cleared are the gone device's three topics and config, the plug's retired entity, the earlier
  // id form and the copy under another base topic; the plug's current config and state, the bridge
  // state, the camera trigger, the other bridge's device and the other integration's config stay.
  EXPECT_EQ(cleared, (std::set<std::string>{"zelo/gone-01", "zelo/gone-01/availability", "zelo/gone-01/light",
                                            "homeassistant/switch/zelo/gone-01_switch_1/config",
                                            "homeassistant/sensor/zelo/plug-01_retired/config",
                                            "homeassistant/switch/zelo_plug-01/switch_1/config",
                                            "homeassistant/switch/other/plug-01_switch_1/config"}));
  // The end of the collection drops the zelo/+ subscription.
  EXPECT_EQ(std::find(mqtt.subscriptions.begin(), mqtt.subscriptions.end(), "zelo/+"), mqtt.subscriptions.end());
  // The trigger found stays, and comes again with the camera's configs.
  mqtt.published.clear();
  receive("homeassistant/status", "online");
  EXPECT_TRUE(mqtt.last("homeassistant/device_automation/zelo/camera-01_event_ring/config"));
}

TEST_F(BridgeTest, WithoutDiscoveryTheCollectionClearsEveryConfigOfItsOwnNode) {
  // With discovery off, every retained config of this bridge's node is cleared, the bridge's own
  // entity included.
  Bridge quiet(settings_with([](BridgeSettings& s) { s.discovery = false; }), mqtt, platform, log);
  ASSERT_TRUE(quiet.read_account());
  quiet.connected();
  mqtt.published.clear();
  // One device config attached via this bridge, then one config of the bridge device itself.
  quiet.message({"homeassistant/switch/zelo/plug-01_switch_1/config",
                 R"({"device":{"identifiers":["zelo_plug-01"],"via_device":"zelo_bridge_zelo"}})", true});
  quiet.message({"homeassistant/binary_sensor/zelo/bridge_cloud/config",
                 R"({"device":{"identifiers":["zelo_bridge_zelo"]}})", true});
  // collected() ends the collection directly, with no mark.
  quiet.collected();
  // Exactly the two configs are cleared, both with empty payloads.
  ASSERT_EQ(mqtt.published.size(), 2u);
  for (const auto& p : mqtt.published) EXPECT_EQ(p.payload, "") << p.topic;
}

TEST_F(BridgeTest, RequestsAreAnsweredWithTheirTransaction) {
  start();
  // Copies the plug as a fifth device, plug-02, for the refresh to find.
  platform.account["devices"].push_back(platform.account["devices"][1]);
  platform.account["devices"][4]["id"] = "plug-02";
  receive("zelo/bridge/request/refresh", R"({"transaction":"t1"})");
  // The response echoes the request's transaction and reports the new device count.
  EXPECT_EQ(last_json("zelo/bridge/response/refresh"), *json::parse(R"({"status":"ok","data":{"device_count":5},"transaction":"t1"})"));
  EXPECT_TRUE(mqtt.last("zelo/plug-02"));
  EXPECT_EQ(last_json("zelo/bridge/info")["device_count"], 5);

  // With the stream connected the health check reports healthy; a request without a transaction
  // gets a response without one.
  bridge.event_stream_connected();
  receive("zelo/bridge/request/health_check", "");
  json::Value health = last_json("zelo/bridge/response/health_check");
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["data"]["healthy"], true);
  EXPECT_FALSE(health.contains("transaction"));

  LogLevel asked = LogLevel::Info;
  // The log-level request calls this hook; the test captures the level asked for.
  bridge.set_log_level = [&](LogLevel level) { asked = level; };
  // A bare level name is accepted, and so is an object with a level and a numeric transaction.
  receive("zelo/bridge/request/log_level", "debug");
  EXPECT_EQ(asked, LogLevel::Debug);
  receive("zelo/bridge/request/log_level", R"({"level":"warning","transaction":7})");
  EXPECT_EQ(asked, LogLevel::Warning);
  EXPECT_EQ(last_json("zelo/bridge/response/log_level"), *json::parse(R"({"status":"ok","data":{"level":"warning"},"transaction":7})"));
  // An unknown level name is answered with an error status.
  receive("zelo/bridge/request/log_level", "loud");
  EXPECT_EQ(last_json("zelo/bridge/response/log_level")["status"], "error");

  receive("zelo/bridge/request/reboot", R"({"transaction":"x"})");
  // An unknown request is named in the error and its transaction is still echoed.
  EXPECT_EQ(last_json("zelo/bridge/response/reboot"), *json::parse(R"({"status":"error","error":"unknown request: reboot","transaction":"x"})"));
  const std::size_t before = mqtt.published.size();
  bridge.message({"zelo/bridge/request/refresh", "{}", true});
  EXPECT_EQ(mqtt.published.size(), before) << "a retained request is ignored";

  // A failing account read makes refresh answer with an error status.
  platform.fail_devices = true;
  receive("zelo/bridge/request/refresh", "");
  EXPECT_EQ(last_json("zelo/bridge/response/refresh")["status"], "error");
}

TEST_F(BridgeTest, TheCloudIsOnlineOnlyWhileTheStreamIsUpAndTheLastReadSucceeded) {
  ASSERT_TRUE(bridge.read_account());
  bridge.connected();
  EXPECT_EQ(last_json("zelo/bridge/cloud")["state"], "offline") << "no event stream yet";
  bridge.event_stream_connected();
  EXPECT_EQ(mqtt.last("zelo/bridge/cloud")->payload, R"({"state":"online"})");
  EXPECT_TRUE(mqtt.last("zelo/bridge/cloud")->retain);
  EXPECT_EQ(last_json("zelo/bridge/info")["cloud"], "online");
  // A failed account read turns the cloud offline, with the failure carried in the reason.
  bridge.account_failed("Zelo API error 1010: token invalid");
  EXPECT_EQ(last_json("zelo/bridge/cloud"),
            *json::parse(R"({"state":"offline","reason":"the account could not be read: Zelo API error 1010: token invalid"})"));
  // A successful read brings the cloud back online while the stream is still up.
  ASSERT_TRUE(bridge.read_account());
  EXPECT_EQ(last_json("zelo/bridge/cloud")["state"], "online");
  // The reason the stream ended is carried through as given.
  bridge.event_stream_ended("the service closed the connection with code 1011");
  EXPECT_EQ(last_json("zelo/bridge/cloud")["reason"], "the service closed the connection with code 1011");
}

TEST_F(BridgeTest, PlainCommandsOnAPropertysTopicGoThroughTheSameChecks) {
  start();
  // TOGGLE flips the cached false to true.
  receive("zelo/plug-01/set/switch_1", "TOGGLE");  // its state is false
  receive("zelo/plug-01/set/countdown_1", "90");
  // 999999 is refused for countdown_1, as is the unknown property; each refusal's event names its
  // code, while 90 goes through.
  receive("zelo/plug-01/set/countdown_1", "999999");
  receive("zelo/plug-01/set/nothing", "1");
  EXPECT_EQ(platform.requests, (std::vector<std::string>{R"(control plug-01 {"switch_1":true})",
                                                         R"(control plug-01 {"countdown_1":90})"}));
  std::vector<std::string> codes;
  for (const auto& p : mqtt.on("zelo/bridge/event")) codes.push_back((*json::parse(p.payload))["data"]["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"countdown_1", "nothing"}));
}

TEST_F(BridgeTest, SnapshotsNeedTheUsersConsent) {
  start();
  // Without consent the press is refused before any request, and the message names the option that
  // enables snapshots.
  receive("zelo/camera-01/snapshot/set", "PRESS");
  EXPECT_TRUE(platform.requests.empty());
  const json::Value event = last_json("zelo/bridge/event");
  EXPECT_EQ(event["type"], "command_failed");
  EXPECT_NE(event["data"]["message"].get<std::string>().find("--allow-snapshots"), std::string::npos);
  bridge.connected();  // everything again: no snapshot entity among it
  for (const auto& p : mqtt.published) EXPECT_EQ(p.topic.find("snapshot"), std::string::npos) << p.topic;

  // With snapshots on, a press fetches a URL, which is published on the camera's snapshot topic.
  Bridge consenting(settings_with([](BridgeSettings& s) { s.snapshots = true; }), mqtt, platform, log);
  ASSERT_TRUE(consenting.read_account());
  consenting.connected();
  consenting.message({"zelo/camera-01/snapshot/set", "PRESS", false});
  EXPECT_EQ(mqtt.last("zelo/camera-01/snapshot")->payload, "https://media.example/camera-01.jpg");
}

TEST_F(BridgeTest, AnEventKindBecomesADeviceTriggerTheFirstTimeItIsSeen) {
  start();
  const std::string ring = R"({"eventType":"doorbell","data":{"devId":"camera-01"}})";
  // The first doorbell event publishes a trigger config named after the event type.
  bridge.events({mq::Raw{ring}});
  const std::string topic = "homeassistant/device_automation/zelo/camera-01_event_doorbell/config";
  ASSERT_EQ(mqtt.on(topic).size(), 1u);
  EXPECT_EQ(last_json(topic)["automation_type"], "trigger");
  // The same event type again publishes no second config.
  bridge.events({mq::Raw{ring}});
  EXPECT_EQ(mqtt.on(topic).size(), 1u);
  // Index 3 is the camera; the next read clears its trigger with an empty payload.
  platform.account["devices"].erase(3);  // the camera leaves: its trigger goes with it
  ASSERT_TRUE(bridge.read_account());
  EXPECT_EQ(mqtt.last(topic)->payload, "");
}

TEST_F(BridgeTest, HomeAssistantsStatusTopicIsItsOwnWhateverThePrefix) {
  // Only the discovery prefix changes; the status subscription stays on homeassistant/status.
  Bridge custom(settings_with([](BridgeSettings& s) { s.discovery_prefix = "ha"; }), mqtt, platform, log);
  ASSERT_TRUE(custom.read_account());
  custom.connected();
  EXPECT_NE(std::find(mqtt.subscriptions.begin(), mqtt.subscriptions.end(), "homeassistant/status"),
            mqtt.subscriptions.end());
  mqtt.published.clear();
  // A status on the custom prefix's own topic is ignored.
  custom.message({"ha/status", "online", false});
  EXPECT_TRUE(mqtt.published.empty());
  custom.message({"homeassistant/status", "online", false});
  EXPECT_FALSE(mqtt.published.empty());
}

TEST(Logger, MasksSecretsAndKeepsOneLinePerMessage) {
  // Writes to stderr; only mask and the level check are exercised.
  Logger log(LogLevel::Info, stderr);
  log.add_secret("zl-eu8Kq3Vn7Wx2Rt5Lm9Pd");
  log.add_secret("hunter2");
  // Each secret becomes *** and the newline becomes a space, keeping the message on one line.
  EXPECT_EQ(log.mask("key zl-eu8Kq3Vn7Wx2Rt5Lm9Pd and hunter2\nnext"), "key *** and *** next");
  // At Info, Debug messages are not enabled.
  EXPECT_FALSE(log.enabled(LogLevel::Debug));
}

}  // namespace
}  // namespace zelo::mqtt
