// The built zelo-mqtt against zelo-sim and a real mosquitto.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "broker.hpp"
#include "mqtt_observer.hpp"
#include "sim_server.hpp"
#include "support/child_process.hpp"
#include "support/test_certificate.hpp"
#include "zelo/json/json.hpp"

namespace zelo::mqtt::e2e {
namespace {

using testing::ProgramResult;
using testing::RunningProgram;
using namespace std::chrono_literals;

const std::string kControlPath = "/v1.0/end-user/devices/light-01/shadow/properties/issue";

// The REST path the simulator records for light-01's control requests; tests count POSTs to it to
// prove whether a command reached the platform.
auto contains(std::string text) {
  return [text = std::move(text)](const std::string& payload) { return payload.find(text) != std::string::npos; };
}

// Members are built in declaration order: simulator, broker, then an observer subscribed to "#"
// before any bridge runs. The bridge is declared last, so it is destroyed first, before the broker
// and simulator it talks to.
struct BridgeE2e : ::testing::Test {
  zelo::e2e::SimServer sim;
  Broker broker;
  Observer observer{broker.port(), "#"};
  std::unique_ptr<RunningProgram> bridge;

  // Passes the broker URL, then any extra options, and runs the binary with the simulator's
  // environment. It returns once the bridge has announced online and published light-01's state.
  // An ASSERT inside this void helper only leaves the helper, not the calling test.
  void start_bridge(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--broker", broker.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    bridge = std::make_unique<RunningProgram>(ZELO_MQTT_BINARY, args, sim.env());
    // On a timeout the bridge's stderr is attached, so the cause shows in the test log.
    ASSERT_TRUE(observer.wait_for("zelo/bridge/state", 10s, contains("online"))) << bridge->err();
    ASSERT_TRUE(observer.wait_for("zelo/light-01", 10s)) << bridge->err();
  }

  // SIGTERM asks for an orderly stop; finish waits up to 10 s and yields the exit code and
  // captured stderr that tests inspect.
  ProgramResult stop_bridge() {
    bridge->signal(SIGTERM);
    return bridge->finish(10s);
  }
};

// Covers the whole round trip: retained discovery and state, a raw JSON set, a Home Assistant
// light command, and a clean exit that leaves an offline state.
TEST_F(BridgeE2e, PublishesConfigsAndStatesRetainedAndASetComesBackAsState) {
  start_bridge();
  {
    // An observer that subscribes after the bridge published receives only what the broker kept,
    // so its retained flags prove the bridge sets retain on states and configs.
    Observer late(broker.port(), "#");  // sees what is retained
    auto state = late.wait_for("zelo/light-01", 5s, contains(R"("switch_led":true)"));
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->retained);
    auto config = late.wait_for("homeassistant/light/zelo/light-01_light/config", 5s);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->retained);
    // The device list must name camera-01 and sensor-01's availability must read online; both come
    // from retained copies.
    EXPECT_TRUE(late.wait_for("zelo/bridge/devices", 5s, contains(R"("id":"camera-01")")));
    EXPECT_TRUE(late.wait_for("zelo/sensor-01/availability", 5s, contains("online")));
  }

  // A single set must produce exactly one control POST. Both the raw state and the light entity's
  // state must then reflect OFF.
  observer.publish("zelo/light-01/set", R"({"switch_led":false})");
  EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s, contains(R"("switch_led":false)"))) << bridge->err();
  EXPECT_TRUE(observer.wait_for("zelo/light-01/light", 10s, contains(R"("state":"OFF")")));
  EXPECT_EQ(sim.requests_to("POST", kControlPath).size(), 1u);

  // A light-entity command with brightness 100 must come back in the raw state as bright_value
  // 100.
  observer.publish("zelo/light-01/light/set", R"({"state":"ON","brightness":100})");
  EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s, contains(R"("bright_value":100)"))) << bridge->err();

  // After the stop, stderr must not contain the simulator's API key but must hold the
  // broker-connected log line, and the state topic must turn offline.
  const ProgramResult r = stop_bridge();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(observer.wait_for("zelo/bridge/state", 5s, contains("offline")));
  EXPECT_EQ(r.err.find(sim.api_key()), std::string::npos);
  EXPECT_NE(r.err.find(" info connected to the broker"), std::string::npos) << r.err;
}

// Every malformed or invalid command must yield a command_failed event, and none may reach the
// platform.
TEST_F(BridgeE2e, BadCommandsAreRefusedWithAnEventAndNoRequest) {
  start_bridge();
  // Cases: non-JSON, a JSON array, an unknown code, a wrong value type, an out-of-range value, a
  // payload padded with 70000 characters, and a device that does not exist.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"zelo/light-01/set", "not json"},
      {"zelo/light-01/set", "[1]"},
      {"zelo/light-01/set", R"({"no_such_code":1})"},
      {"zelo/light-01/set", R"({"switch_led":"on"})"},
      {"zelo/light-01/set", R"({"bright_value":100000})"},
      {"zelo/light-01/set", R"({"switch_led":true,"x":")" + std::string(70000, 'x') + "\"}"},
      {"zelo/nobody/set", R"({"switch_led":true})"},
  };
  for (const auto& [topic, payload] : commands) observer.publish(topic, payload);
  // Events come asynchronously. The count is rebuilt from observer.messages() every 20 ms until it
  // equals the number of commands or 10 s pass.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::size_t failures = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    failures = 0;
    // A bool adds as 0 or 1, so this sum counts the matching events.
    for (const Seen& s : observer.messages()) failures += s.topic == "zelo/bridge/event" && contains("command_failed")(s.payload);
    if (failures == commands.size()) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(failures, commands.size()) << bridge->err();
  // No command got through: the control path saw no POST at all.
  EXPECT_TRUE(sim.requests_to("POST", kControlPath).empty());
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

TEST_F(BridgeE2e, ABrokerRestartedWithoutPersistenceGetsTheRetainedTopicsBackWithinFiveSeconds) {
  // Killing the broker drops the bridge's connection. A fresh observer after the restart can only
  // see light-01's state if the bridge republished it on reconnecting.
  start_bridge();
  broker.kill();
  std::this_thread::sleep_for(500ms);
  broker.start();
  // The clock starts when the broker is back. The state must arrive within 5 s of that, even
  // though wait_for allows 10 s.
  const auto restarted = std::chrono::steady_clock::now();
  Observer fresh(broker.port(), "#");
  auto state = fresh.wait_for("zelo/light-01", 10s);
  ASSERT_TRUE(state) << bridge->err();
  EXPECT_LE(std::chrono::steady_clock::now() - restarted, 5s);
  EXPECT_TRUE(fresh.wait_for("homeassistant/switch/zelo/plug-01_switch_1/config", 5s));
  EXPECT_TRUE(fresh.wait_for("zelo/bridge/state", 5s, contains("online")));
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

// Home Assistant's birth message must trigger a republish of configs and states.
TEST_F(BridgeE2e, AHomeAssistantBirthMessageRepublishesConfigsAndStates) {
  start_bridge();
  // Waiting for camera-01's state first lets startup publishing reach it before clear(), so the
  // matches below come from the republish.
  ASSERT_TRUE(observer.wait_for("zelo/camera-01", 10s));
  observer.clear();
  observer.publish("homeassistant/status", "online");
  EXPECT_TRUE(observer.wait_for("homeassistant/light/zelo/light-01_light/config", 10s));
  EXPECT_TRUE(observer.wait_for("zelo/camera-01", 10s));
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

// Events injected through the simulator's admin API must become MQTT output: a property change
// becomes device state, an online-status change becomes availability, and a doorbell becomes a
// device event.
TEST_F(BridgeE2e, EventsOfThePlatformBecomeStateAvailabilityAndEvents) {
  start_bridge();
  // The bridge's event-stream client must be connected to the simulator first; otherwise the
  // injected events would have no listener.
  ASSERT_TRUE(sim.wait_for_status("ws_clients", 1, 10s));
  sim.admin("POST", "/_sim/event",
            R"({"eventType":"devicePropertyChange","data":{"devId":"plug-01","status":[{"code":"cur_power","value":1234,"time":1}]}})");
  EXPECT_TRUE(observer.wait_for("zelo/plug-01", 10s, contains(R"("cur_power":1234)")));
  sim.admin("POST", "/_sim/event", R"({"eventType":"onlineStatusChange","data":{"devId":"sensor-01","status":"offline","time":1}})");
  EXPECT_TRUE(observer.wait_for("zelo/sensor-01/availability", 10s, contains("offline")));
  sim.admin("POST", "/_sim/event", R"({"eventType":"doorbell","data":{"devId":"camera-01"}})");
  EXPECT_TRUE(observer.wait_for("zelo/camera-01/event", 10s, contains("doorbell")));
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

TEST_F(BridgeE2e, AddedRemovedAndRenamedDevicesReachTheBrokerAndHomeAssistant) {
  // Renames, additions and removals made in the simulator must reach the broker; the bridge runs
  // with --refresh 1.
  start_bridge({"--refresh", "1"});
  const std::string lamp_config = "homeassistant/light/zelo/light-01_light/config";
  ASSERT_TRUE(sim.wait_for_status("ws_clients", 1, 10s));

  sim.admin("POST", "/_sim/device-rename", R"({"id":"light-01","name":"Reading lamp"})");
  auto renamed = observer.wait_for(lamp_config, 10s, contains("Reading lamp"));
  ASSERT_TRUE(renamed) << bridge->err();
  // The unique_id stays tied to the device id rather than its name, so the entity keeps its
  // identity across the rename.
  EXPECT_NE(renamed->payload.find(R"("unique_id":"zelo_light-01_light")"), std::string::npos);

  // A device cloned from plug-01 gets its own switch config and a device_added event.
  sim.admin("POST", "/_sim/device-add", R"({"like":"plug-01","id":"plug-02","name":"Heater plug"})");
  EXPECT_TRUE(observer.wait_for("homeassistant/switch/zelo/plug-02_switch_1/config", 10s)) << bridge->err();
  EXPECT_TRUE(observer.wait_for("zelo/bridge/event", 10s, contains("device_added")));

  sim.admin("POST", "/_sim/device-remove", R"({"id":"light-01"})");
  // An empty payload on a retained topic deletes it; the predicate waits for exactly that empty
  // message.
  EXPECT_TRUE(observer.wait_for(lamp_config, 10s, [](const std::string& p) { return p.empty(); })) << bridge->err();
  EXPECT_TRUE(observer.wait_for("zelo/bridge/event", 10s, contains("device_removed")));
  // Commands to the removed device are refused with an unknown-device event.
  observer.publish("zelo/light-01/set", R"({"switch_led":true})");
  EXPECT_TRUE(observer.wait_for("zelo/bridge/event", 10s, contains("unknown device")));
  {
    // A late observer sees only retained topics. After 300 ms none may mention light-01, which
    // shows every retained topic of the removed device was cleared.
    Observer late(broker.port(), "#");
    std::this_thread::sleep_for(300ms);
    for (const Seen& s : late.messages()) EXPECT_EQ(s.topic.find("light-01"), std::string::npos) << s.topic;
  }
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

// With the broker down at launch, the bridge must still be running 1.5 s later. After the restart
// it must come online within 35 s.
TEST_F(BridgeE2e, ABrokerDownAtStartIsRetriedUntilItComes) {
  broker.kill();
  bridge = std::make_unique<RunningProgram>(ZELO_MQTT_BINARY, std::vector<std::string>{"--broker", broker.url()}, sim.env());
  std::this_thread::sleep_for(1500ms);
  ASSERT_FALSE(bridge->exited()) << bridge->err();
  broker.start();
  Observer fresh(broker.port(), "#");
  EXPECT_TRUE(fresh.wait_for("zelo/bridge/state", 35s, contains("online"))) << bridge->err();
  EXPECT_TRUE(fresh.wait_for("zelo/light-01", 5s));
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

// A snapshot button press must end with an image URL published on the image entity's url_topic.
TEST_F(BridgeE2e, ACameraButtonTakesASnapshotWhoseUrlReachesTheImageEntity) {
  start_bridge({"--allow-snapshots"});
  // The + wildcard spans the component level, so only the camera snapshot's button and image
  // configs arrive, from their retained copies.
  Observer late(broker.port(), "homeassistant/+/zelo/camera-01_snapshot/config");
  auto button = late.wait_for("homeassistant/button/zelo/camera-01_snapshot/config", 5s);
  auto image = late.wait_for("homeassistant/image/zelo/camera-01_snapshot/config", 5s);
  ASSERT_TRUE(button && image);
  // Topics and the press payload are read from the discovery configs rather than hard-coded, so
  // the test follows whatever the bridge announces.
  const auto button_config = json::parse(button->payload);
  const auto image_config = json::parse(image->payload);
  ASSERT_TRUE(button_config && image_config);
  const std::string command_topic = button_config->value("command_topic", "");
  const std::string url_topic = image_config->value("url_topic", "");
  ASSERT_FALSE(command_topic.empty() || url_topic.empty());

  observer.publish(command_topic, button_config->value("payload_press", ""));
  // The simulator's capture answers "not ready" twice, 2 s apart, before its URL.
  auto url = observer.wait_for(url_topic, 30s);
  ASSERT_TRUE(url) << bridge->err();
  EXPECT_TRUE(url->payload.starts_with("http")) << url->payload;
  const auto resolves = sim.requests_to("POST", "/v1.0/end-user/ipc/camera-01/capture/resolve");
  // Three resolve requests: two not-ready answers, then the one carrying the URL.
  EXPECT_EQ(resolves.size(), 3u);
  // A successful snapshot must raise no bridge event at all.
  for (const Seen& s : observer.messages()) {
    if (s.topic == "zelo/bridge/event") ADD_FAILURE() << s.payload;
  }

  // Pressing a snapshot button of a device that is no camera is refused.
  observer.publish("zelo/light-01/snapshot/set", "PRESS");
  EXPECT_TRUE(observer.wait_for("zelo/bridge/event", 10s, contains("not a camera")));
  EXPECT_EQ(stop_bridge().exit_code, 0);
}

// With --mqtt-version 5 the broker log must show a protocol-5 client, and a command must still
// round-trip.
TEST_F(BridgeE2e, MqttFiveCarriesStatesAndCommands) {
  start_bridge({"--mqtt-version", "5"});
  EXPECT_TRUE(broker.wait_for_log(" (p5,", 5s)) << broker.log();
  observer.publish("zelo/light-01/set", R"({"switch_led":false})");
  EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s, contains(R"("switch_led":false)"))) << bridge->err();
  const ProgramResult r = stop_bridge();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(observer.wait_for("zelo/bridge/state", 5s, contains("offline")));
}

// Fixture for brokers with TLS or credentials. Each test builds its own Broker, since security is
// fixed when the broker is constructed.
struct SecuredBroker : ::testing::Test {
  zelo::e2e::SimServer sim;

  // std::map::merge moves only keys that all lacks, so an entry in more never overrides one from
  // sim.env(); extras must be new variable names.
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> all = sim.env();
    all.merge(more);
    return all;
  }
};

TEST_F(SecuredBroker, TlsWithTheCaFileConnectsAndAnUnverifiedCertificateIsRefused) {
  std::string error;
  // Two independent certificates: the broker uses cert, and other's CA serves as a wrong trust
  // anchor.
  auto cert = testing::make_test_certificate(&error);
  auto other = testing::make_test_certificate(&error);
  ASSERT_TRUE(cert && other) << error;
  // The broker serves TLS with cert's identity and no credentials, and its bridge URL must use the
  // mqtts scheme.
  Broker broker(BrokerSecurity{cert->identity, std::nullopt});
  Observer observer(broker.port(), "#");
  ASSERT_TRUE(broker.bridge_url().starts_with("mqtts://"));

  {
    // Trusting cert's CA file, the bridge must publish and carry out a command.
    RunningProgram bridge(ZELO_MQTT_BINARY, {"--broker", broker.bridge_url(), "--ca-file", cert->ca_file()}, env());
    EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s)) << bridge.err();
    observer.publish("zelo/light-01/set", R"({"switch_led":false})");
    EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s, contains(R"("switch_led":false)"))) << bridge.err();
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.finish(10s).exit_code, 0);
  }
  {
    // The default trust is the system's, which SSL_CERT_FILE replaces; it holds across a
    // reconnection.
    RunningProgram bridge(ZELO_MQTT_BINARY, {"--broker", broker.bridge_url()}, env({{"SSL_CERT_FILE", cert->ca_file()}}));
    EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s)) << bridge.err();
    // The restart forces a reconnection that must verify the broker again with the SSL_CERT_FILE
    // trust.
    broker.kill();
    broker.start();
    Observer fresh(broker.port(), "#");
    EXPECT_TRUE(fresh.wait_for("zelo/light-01", 10s)) << bridge.err();
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.finish(10s).exit_code, 0);
  }

  // Another CA, and the system's roots: the handshake fails, nothing is published, and
  // the log says why.
  const std::vector<std::vector<std::string>> refused = {
      {"--broker", broker.bridge_url(), "--ca-file", other->ca_file()},
      {"--broker", broker.bridge_url()},
  };
  // The restart also wipes earlier runs' retained messages, so anything fresh records came from
  // the refused runs.
  broker.kill();  // and its retained messages
  broker.start();
  Observer fresh(broker.port(), "#");
  for (const auto& args : refused) {
    fresh.clear();
    RunningProgram bridge(ZELO_MQTT_BINARY, args, env());
    // Each refused run must log a certificate error within 10 s, keep running, exit 0 on SIGTERM,
    // and publish nothing.
    EXPECT_TRUE(bridge.wait_until([&] { return bridge.err().find("certificate") != std::string::npos; }, 10s))
        << bridge.err();
    EXPECT_FALSE(bridge.exited()) << bridge.err();  // it keeps trying
    bridge.signal(SIGTERM);
    const ProgramResult r = bridge.finish(10s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const Seen& s : fresh.messages()) ADD_FAILURE() << "published through an unverified broker: " << s.topic;
  }
}

// Credentials come from ZELO_MQTT_USERNAME and ZELO_MQTT_PASSWORD, and the password must not
// appear in the log even at debug level.
TEST_F(SecuredBroker, UserAndPasswordComeFromTheEnvironmentAndThePasswordIsNeverLogged) {
  const std::string password = "s3cret-Pass-829";
  Broker broker(BrokerSecurity{std::nullopt, std::pair<std::string, std::string>{"bridge", password}});
  Observer observer(broker.port(), "#");
  {
    RunningProgram bridge(ZELO_MQTT_BINARY, {"--broker", broker.bridge_url(), "--log-level", "debug"},
                          env({{"ZELO_MQTT_USERNAME", "bridge"}, {"ZELO_MQTT_PASSWORD", password}}));
    EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s)) << bridge.err();
    // The broker's log shows the username as u'bridge', which proves the credentials were sent.
    EXPECT_TRUE(broker.wait_for_log("u'bridge'", 5s)) << broker.log();
    bridge.signal(SIGTERM);
    const ProgramResult r = bridge.finish(10s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
  }

  // A wrong password is refused by the broker, and the log says so without the password.
  ASSERT_TRUE(observer.wait_for("zelo/bridge/state", 5s, contains("offline")));  // the last message of the first
  observer.clear();
  const std::string wrong = "wrong-Pass-771";
  RunningProgram bridge(ZELO_MQTT_BINARY, {"--broker", broker.bridge_url()},
                        env({{"ZELO_MQTT_USERNAME", "bridge"}, {"ZELO_MQTT_PASSWORD", wrong}}));
  // The refusal must appear in stderr; matching "not authori" accepts either spelling of
  // authorised.
  EXPECT_TRUE(bridge.wait_until([&] { return bridge.err().find("not authori") != std::string::npos; }, 10s))
      << bridge.err();
  bridge.signal(SIGTERM);
  const ProgramResult r = bridge.finish(10s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
  for (const Seen& s : observer.messages()) ADD_FAILURE() << "published without authorisation: " << s.topic;
}

// Every case must exit with code 2 and exactly one stderr line. Cases: no options, a non-MQTT
// scheme, a wildcard base topic, no API key, and ZELO_MQTT_PASSWORD without ZELO_MQTT_USERNAME.
TEST(BridgeCommandLine, BadOptionsAndEnvironmentEndWithOneLineAndExitTwo) {
  const std::map<std::string, std::string> env{{"ZELO_API_KEY", "zl-euAbc123"}};
  const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>> cases = {
      {{}, env},
      {{"--broker", "http://127.0.0.1:1"}, env},
      {{"--broker", "mqtt://127.0.0.1:1", "--base-topic", "a/#"}, env},
      {{"--broker", "mqtt://127.0.0.1:1"}, {}},
      {{"--broker", "mqtt://127.0.0.1:1"}, {{"ZELO_API_KEY", "zl-euAbc123"}, {"ZELO_MQTT_PASSWORD", "hunter2"}}},
  };
  for (const auto& [args, environment] : cases) {
    const ProgramResult r = testing::run_executable(ZELO_MQTT_BINARY, args, environment, std::nullopt, 10s);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    // A single message that ends in a newline contains exactly one.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The password value from the environment must never be echoed.
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
  }
  // --help is not an error: it exits 0 and prints usage naming --broker on stdout.
  const ProgramResult help = testing::run_executable(ZELO_MQTT_BINARY, {"--help"}, {}, std::nullopt, 10s);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--broker"), std::string::npos);
}

// A file named libcurl.so.4 that is not a library comes first on LD_LIBRARY_PATH. The bridge must
// exit 1 and quote the loader's message naming that path.
TEST(BridgeCommandLine, ALibcurlThatCannotBeLoadedIsARuntimeErrorInTheLoadersWords) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zelo-mqtt-no-curl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libcurl.so.4") << "not a library";
  const ProgramResult r =
      testing::run_executable(ZELO_MQTT_BINARY, {"--broker", "mqtt://127.0.0.1:1"},
                              {{"ZELO_API_KEY", "zl-euAbc123"}, {"LD_LIBRARY_PATH", dir.string()}}, std::nullopt, 10s);
  // The directory is removed right after the run, before any assertion, so cleanup does not depend
  // on the outcome.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("Cannot load libcurl: " + (dir / "libcurl.so.4").string()), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zelo::mqtt::e2e
