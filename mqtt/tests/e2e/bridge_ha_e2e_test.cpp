// The built zelo-mqtt as Home Assistant meets it, with zelo-sim and a real mosquitto:
// no ghosts after a removal while it was down, stable ids across a base-topic change,
// Home Assistant's own status topic, an event stream that ends, a refused key, the
// request API and plain per-property commands.

#include <signal.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "broker.hpp"
#include "mqtt_observer.hpp"
#include "sim_server.hpp"
#include "support/child_process.hpp"
#include "zelo/json/json.hpp"

// A namespace of its own, as the unity build puts the other end-to-end files beside this one.
namespace zelo::mqtt::e2e::ha {
namespace {

using testing::ProgramResult;
using testing::RunningProgram;
using namespace std::chrono_literals;

// The same payload predicate as the other end-to-end files: it matches when the text occurs in the
// payload.
auto contains(std::string text) {
  return [text = std::move(text)](const std::string& payload) { return payload.find(text) != std::string::npos; };
}

// Turns an observed message into JSON: null when nothing was seen, and a default Value when the
// payload does not parse. A timeout and bad JSON then both give a value the tests can compare
// against.
json::Value parsed(const std::optional<Seen>& seen) {
  if (!seen) return nullptr;
  auto value = json::parse(seen->payload);
  return value ? *value : json::Value();
}

// Unlike the other fixture, this one holds no observer; each test subscribes where it needs to.
struct BridgeHaE2e : ::testing::Test {
  zelo::e2e::SimServer sim;
  Broker broker;
  std::unique_ptr<RunningProgram> bridge;

  // The base topic is the value following --base-topic in extra. For example,
  // {"--base-topic","house"} waits on house/bridge/state and house/light-01. The ready observer
  // subscribes before the launch, so it cannot miss the first publishes.
  void start_bridge(std::vector<std::string> extra = {}) {
    std::string base = "zelo";
    if (auto it = std::find(extra.begin(), extra.end(), "--base-topic"); it != extra.end()) base = *(it + 1);
    Observer ready(broker.port(), base + "/#");
    std::vector<std::string> args{"--broker", broker.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    bridge = std::make_unique<RunningProgram>(ZELO_MQTT_BINARY, args, sim.env());
    ASSERT_TRUE(ready.wait_for(base + "/bridge/state", 10s, contains("online"))) << bridge->err();
    ASSERT_TRUE(ready.wait_for(base + "/light-01", 10s)) << bridge->err();
  }

  ProgramResult stop_bridge() {
    bridge->signal(SIGTERM);
    return bridge->finish(10s);
  }

  // Every retained message under `pattern` the broker holds now, by topic.
  std::map<std::string, std::string> retained(const std::string& pattern) {
    // A fresh subscription gets the retained messages at once. Waiting 700 ms on a topic nothing
    // publishes gives them time to arrive. Only messages flagged retained are kept, and a later
    // one replaces an earlier one per topic.
    Observer late(broker.port(), pattern);
    late.wait_for("none/of/these", 700ms);  // what is retained comes at once
    std::map<std::string, std::string> out;
    for (const Seen& s : late.messages()) {
      if (s.retained) out[s.topic] = s.payload;
    }
    return out;
  }
};

// plug-02 is removed while the bridge is stopped. The next start must clear its retained state and
// availability with empty payloads and log "cleared ".
TEST_F(BridgeHaE2e, ADeviceRemovedWhileTheBridgeWasDownIsGoneSoonAfterItsStart) {
  sim.admin("POST", "/_sim/device-add", R"({"like":"plug-01","id":"plug-02","name":"Fan plug"})");
  start_bridge();
  {
    Observer seen(broker.port(), "#");
    ASSERT_TRUE(seen.wait_for("zelo/plug-02/availability", 10s));
  }
  ASSERT_EQ(stop_bridge().exit_code, 0);
  sim.admin("POST", "/_sim/device-remove", R"({"id":"plug-02"})");

  // Watch subscribes before the second start, so it records the clearing publishes.
  Observer watch(broker.port(), "#");
  start_bridge();
  ASSERT_TRUE(watch.wait_for("zelo/plug-02", 10s, [](const std::string& p) { return p.empty(); })) << bridge->err();
  ASSERT_TRUE(watch.wait_for("zelo/plug-02/availability", 10s, [](const std::string& p) { return p.empty(); }));
  const auto left = retained("#");
  for (const auto& [topic, payload] : left) {
    EXPECT_EQ(topic.find("plug-02"), std::string::npos) << topic << " " << payload;
  }
  EXPECT_TRUE(left.contains("zelo/plug-01"));
  const ProgramResult r = stop_bridge();
  EXPECT_NE(r.err.find("cleared "), std::string::npos) << r.err;
}

// The unique_ids from a run under "zelo" must all reappear under base "house". Once the old base's
// copies are removed, each id must have exactly one config.
TEST_F(BridgeHaE2e, IdsStayTheSameAcrossABaseTopicChangeAndTheOldConfigsGo) {
  start_bridge();
  const auto first = retained("homeassistant/#");
  ASSERT_EQ(stop_bridge().exit_code, 0);
  std::set<std::string> ids;
  for (const auto& [topic, payload] : first) {
    const json::Value config = *json::parse(payload);
    ids.insert(config["unique_id"].get<std::string>());
    // The id must not repeat the base as zelo_zelo.
    EXPECT_EQ(config["unique_id"].get<std::string>().find("zelo_zelo"), std::string::npos);
  }
  // More than ten configs keeps the id comparison from passing trivially.
  ASSERT_GT(ids.size(), 10u);

  start_bridge({"--base-topic", "house"});
  // The collection runs for a few seconds after the connect; then the other base's copies go.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::map<std::string, std::string> now;
  // Polls the retained configs until every unique_id occurs once or 10 s pass; each retained()
  // call itself takes about 700 ms.
  for (;;) {
    now = retained("homeassistant/#");
    std::multiset<std::string> seen;
    for (const auto& [topic, payload] : now) seen.insert((*json::parse(payload))["unique_id"].get<std::string>());
    bool unique = true;
    for (const std::string& id : seen) unique = unique && seen.count(id) == 1;
    if (unique || std::chrono::steady_clock::now() > deadline) break;
    // wait_until with a predicate that never holds serves as a 200 ms pause that still reads the
    // bridge's output.
    bridge->wait_until([] { return false; }, 200ms);
  }
  std::set<std::string> after;
  for (const auto& [topic, payload] : now) {
    const json::Value config = *json::parse(payload);
    const std::string id = config["unique_id"].get<std::string>();
    EXPECT_TRUE(after.insert(id).second) << "one config per unique id: " << id << " again on " << topic;
    // The other base's own bridge device stays: another bridge may run under it.
    if (config["device"]["identifiers"][0] == "zelo_bridge_zelo") continue;
    EXPECT_TRUE(config.dump().find("house/") != std::string::npos) << topic << " points at the new base topic";
  }
  // Every id from the first run still exists under the new base.
  for (const std::string& id : ids) EXPECT_TRUE(after.contains(id)) << id;
}

// With discovery prefix "ha", configs live under ha/, yet a birth message on homeassistant/status
// must still republish them.
TEST_F(BridgeHaE2e, HomeAssistantsBirthOnItsOwnTopicRepublishesWithACustomPrefix) {
  start_bridge({"--discovery-prefix", "ha"});
  Observer watch(broker.port(), "ha/#");
  // Waiting for the first config lets clear() drop the startup publishes, so only the republish
  // matches below.
  watch.wait_for("ha/light/zelo/light-01_light/config", 5s);
  watch.clear();
  watch.publish("homeassistant/status", "online");
  EXPECT_TRUE(watch.wait_for("ha/light/zelo/light-01_light/config", 10s)) << bridge->err();
}

// A closed event stream must mark zelo/bridge/cloud offline, lead to a second connection, and
// return to online. An error frame from the platform must lead to a third connection; the bridge
// keeps running and events keep flowing.
TEST_F(BridgeHaE2e, AnEventStreamThatEndsIsConnectedAgainAndTheBridgeRuns) {
  start_bridge();
  ASSERT_TRUE(sim.wait_for_status("ws_connections", 1, 10s));
  Observer watch(broker.port(), "zelo/#");
  sim.admin("POST", "/_sim/ws-close", R"({"code":1011})");
  ASSERT_TRUE(watch.wait_for("zelo/bridge/cloud", 10s, contains("offline"))) << bridge->err();
  ASSERT_TRUE(sim.wait_for_status("ws_connections", 2, 10s)) << bridge->err();
  ASSERT_TRUE(watch.wait_for("zelo/bridge/cloud", 10s, contains(R"("state":"online")"))) << bridge->err();

  // An error frame pushed through the event channel; the bridge must reconnect rather than exit.
  sim.admin("POST", "/_sim/event", R"({"success":false,"errorCode":"SERVER_BUSY","errorMsg":"try later"})");
  ASSERT_TRUE(sim.wait_for_status("ws_connections", 3, 15s)) << bridge->err();
  EXPECT_FALSE(bridge->exited());
  // Events flow through the new connection.
  sim.admin("POST", "/_sim/device-rename", R"({"id":"light-01","name":"Reading lamp"})");
  EXPECT_TRUE(watch.wait_for("zelo/bridge/devices", 10s, contains("Reading lamp")));
  const ProgramResult r = stop_bridge();
  EXPECT_EQ(r.exit_code, 0);
  // The log must carry the close code and the platform's error code and message.
  EXPECT_NE(r.err.find("code 1011"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SERVER_BUSY: try later"), std::string::npos) << r.err;
}

// A wrong API key or a nonexistent home must end with exit code 1 before anything reaches the
// broker. A missing key is a usage error with exit code 2.
TEST_F(BridgeHaE2e, ARefusedKeyOrAnUnknownHomeEndsWithExitOneBeforeAnythingIsPublished) {
  Observer watch(broker.port(), "#");
  auto env = sim.env();
  // Appending "x" makes the key differ from the one the simulator accepts.
  env["ZELO_API_KEY"] = sim.api_key() + "x";
  RunningProgram bad_key(ZELO_MQTT_BINARY, {"--broker", broker.url()}, env);
  ProgramResult r = bad_key.finish(20s);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("1010"), std::string::npos) << r.err;

  RunningProgram bad_home(ZELO_MQTT_BINARY, {"--broker", broker.url(), "--home", "999"}, sim.env());
  r = bad_home.finish(20s);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("home does not exist"), std::string::npos) << r.err;
  // gtest builds the streamed message only on failure, when the list is non-empty, so front() is
  // reached only then.
  EXPECT_TRUE(watch.messages().empty()) << watch.messages().front().topic;

  env.erase("ZELO_API_KEY");
  RunningProgram no_key(ZELO_MQTT_BINARY, {"--broker", broker.url()}, env);
  r = no_key.finish(20s);
  // The message must name the environment variable, not an "api_key argument".
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("ZELO_API_KEY"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("api_key argument"), std::string::npos) << r.err;
}

// A refresh request must be answered on the response topic with status ok and the echoed
// transaction, after which the added device appears. A plain TOGGLE on a per-property set topic
// must flip switch_1.
TEST_F(BridgeHaE2e, ARefreshRequestShowsAnAddedDeviceAndATogglePublishedPlainFlipsASwitch) {
  start_bridge();
  Observer watch(broker.port(), "zelo/#");
  sim.admin("POST", "/_sim/device-add", R"({"like":"plug-01","id":"plug-02","name":"Fan plug"})");
  watch.publish("zelo/bridge/request/refresh", R"({"transaction":"r1"})");
  const auto answer = watch.wait_for("zelo/bridge/response/refresh", 5s);
  ASSERT_TRUE(answer) << bridge->err();
  EXPECT_EQ(parsed(answer)["status"], "ok");
  EXPECT_EQ(parsed(answer)["transaction"], "r1");
  EXPECT_TRUE(watch.wait_for("zelo/plug-02", 5s));

  const auto before = parsed(watch.wait_for("zelo/plug-01", 5s));
  ASSERT_TRUE(before.contains("switch_1"));
  watch.clear();
  watch.publish("zelo/plug-01/set/switch_1", "TOGGLE");
  // The expected value is the opposite of the state read before the toggle. The predicate accepts
  // only a JSON object whose switch_1 equals it.
  const bool flipped = !before["switch_1"].get<bool>();
  EXPECT_TRUE(watch.wait_for("zelo/plug-01", 10s, [&](const std::string& p) {
    auto v = json::parse(p);
    return v && v->is_object() && v->contains("switch_1") && (*v)["switch_1"] == flipped;
  })) << bridge->err();
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

// Ids from the platform that are no plain topic level or path segment: "plug/02+#" and
// "bridge" get topic levels of their own, and their commands reach the platform with the
// id percent-encoded in the request's path.
TEST(BridgeHaOddIds, DevicesWhoseIdsHoldSlashPlusHashOrAreBridgeTakeCommands) {
  // The simulator loads a fixture that holds the odd device ids.
  zelo::e2e::SimServer sim({"--port", "0", "--tick-ms", "0", "--fixture", ZELO_HA_FIXTURE});
  Broker broker;
  Observer watch(broker.port(), "zelo/#");
  RunningProgram bridge(ZELO_MQTT_BINARY, {"--broker", broker.url()}, sim.env());
  const auto list = parsed(watch.wait_for("zelo/bridge/devices", 10s));
  ASSERT_TRUE(list.is_array()) << bridge.err();
  std::map<std::string, std::string> topics;
  // Maps each device id to its topic, as announced on zelo/bridge/devices.
  for (const json::Value& device : list) topics[device["id"].get<std::string>()] = device["topic"].get<std::string>();
  ASSERT_TRUE(topics.contains("plug/02+#") && topics.contains("bridge"));
  // Slash, plus and hash cannot stand in a topic level, so the topic begins zelo/plug_02__. A
  // device named bridge must not take zelo/bridge, where the bridge's own topics live.
  EXPECT_TRUE(topics["plug/02+#"].starts_with("zelo/plug_02__")) << topics["plug/02+#"];
  EXPECT_NE(topics["bridge"], "zelo/bridge");
  EXPECT_TRUE(watch.wait_for(topics["bridge"], 5s, contains("va_humidity")));

  watch.publish(topics["plug/02+#"] + "/set", R"({"switch_1":false})");
  EXPECT_TRUE(watch.wait_for(topics["plug/02+#"], 10s, contains(R"("switch_1":false)"))) << bridge.err();
  // The simulator records the decoded path, but the raw target must carry the id percent-encoded:
  // / as %2F, + as %2B, # as %23.
  const auto sent = sim.requests_to("POST", "/v1.0/end-user/devices/plug/02+#/shadow/properties/issue");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].value("target", "").find("/devices/plug%2F02%2B%23/"), std::string::npos) << sent[0].dump();
  // A command that worked must raise no bridge event.
  for (const Seen& s : watch.messages()) {
    if (s.topic == "zelo/bridge/event") ADD_FAILURE() << s.payload;
  }
  bridge.signal(SIGTERM);
  EXPECT_EQ(bridge.finish(10s).exit_code, 0);
}

}  // namespace
}  // namespace zelo::mqtt::e2e::ha
