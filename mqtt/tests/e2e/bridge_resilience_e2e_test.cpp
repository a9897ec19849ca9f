// The built zelo-mqtt under faults, with zelo-sim and a real mosquitto: a hung platform,
// a dropped event stream, a broker gone or frozen, floods of events and commands, and
// the signals that stop it or make it read the account again.

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "broker.hpp"
#include "mqtt_observer.hpp"
#include "sim_server.hpp"
#include "support/child_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_request.hpp"
#include "zelo/common/sanitizers.hpp"
#include "zelo/json/json.hpp"

// A namespace of its own, as the unity build puts the other end-to-end file beside this one.
namespace zelo::mqtt::e2e::resilience {
namespace {

using testing::ProgramResult;
using testing::RunningProgram;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kDevicesPath = "/v1.0/end-user/devices/all";
// A sanitizer's shadow memory and quarantine would swamp the bridge's own.
constexpr bool kMeasuresMemory = ZELO_SANITIZED == 0;

std::string control_path(const std::string& id) { return "/v1.0/end-user/devices/" + id + "/shadow/properties/issue"; }

auto contains(std::string text) {
  return [text = std::move(text)](const std::string& payload) { return payload.find(text) != std::string::npos; };
}

// The end of a long log, for failure messages.
std::string tail(const std::string& text) {
  constexpr std::size_t kShown = 3000;
  return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

struct Failure {
  std::string device;
  std::string message;
};

// A bridge event's device and message when it is a command_failed.
std::optional<Failure> command_failure(const std::string& payload) {
  const auto event = json::parse(payload);
  if (!event || !event->is_object() || event->value("type", "") != "command_failed") return std::nullopt;
  const auto data = event->find("data");
  if (data == event->end() || !data->is_object()) return std::nullopt;
  return Failure{data->value("device", ""), data->value("message", "")};
}

// The peak resident set (VmHWM) of a running process, in KiB; 0 when it cannot be read.
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

struct BridgeResilienceE2e : ::testing::Test {
  zelo::e2e::SimServer sim;
  // The broker drops nothing for a slow client: a flood reaches the bridge whole.
  Broker broker{std::nullopt, {"max_queued_messages 0"}};
  Observer observer{broker.port(), "zelo/#"};
  std::unique_ptr<RunningProgram> bridge;

  void TearDown() override { broker.resume(); }  // when a test left it frozen

  // Starts the bridge and waits until it is online with the account's states.
  void start_bridge(std::vector<std::string> extra = {}, std::optional<std::map<std::string, std::string>> env = {}) {
    std::string base = "zelo";
    if (auto it = std::find(extra.begin(), extra.end(), "--base-topic"); it != extra.end()) base = *(it + 1);
    Observer ready(broker.port(), base + "/#");
    std::vector<std::string> args{"--broker", broker.url()};
    args.insert(args.end(), extra.begin(), extra.end());
    bridge = std::make_unique<RunningProgram>(ZELO_MQTT_BINARY, args, env ? *env : sim.env());
    ASSERT_TRUE(ready.wait_for(base + "/bridge/state", 10s, contains("online"))) << bridge->err();
    ASSERT_TRUE(ready.wait_for(base + "/light-01", 10s)) << bridge->err();
    ASSERT_TRUE(sim.wait_for_status("ws_clients", 1, 10s));
  }

  // Polls `done` until it holds or `timeout` passes, reading the bridge's output
  // meanwhile so that its logging never waits on a full pipe.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      const auto before = Clock::now();
      if (bridge) bridge->wait_until([] { return false; }, 20ms);
      if (Clock::now() - before < 10ms) std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::size_t count_requests(std::string_view method, std::string_view path) {
    return sim.requests_to(method, path).size();
  }

  bool wait_for_requests(std::string_view method, std::string_view path, std::size_t at_least,
                         std::chrono::milliseconds timeout) {
    return until([&] { return count_requests(method, path) >= at_least; }, timeout);
  }

  // SIGTERM, then at most `limit` for the bridge to end (it is killed after that).
  ProgramResult stop_bridge(std::chrono::milliseconds limit) {
    bridge->signal(SIGTERM);
    return bridge->finish(limit);
  }

  // The broker holds the bridge's state as retained "offline".
  bool offline_retained() {
    Observer late(broker.port(), "zelo/bridge/state");
    const auto state = late.wait_for("zelo/bridge/state", 5s);
    return state && state->retained && state->payload == R"({"state":"offline"})";
  }
};

TEST_F(BridgeResilienceE2e, AHungPlatformHoldsUpNoOtherDevicesSet) {
  ASSERT_NO_FATAL_FAILURE(start_bridge());

  // light-01's control is taken but never answered.
  sim.admin("POST", "/_sim/delay", R"({"hang":true,"count":1})");
  observer.publish("zelo/light-01/set", R"({"switch_led":false})");
  ASSERT_TRUE(wait_for_requests("POST", control_path("light-01"), 1, 10s)) << bridge->err();
  observer.publish("zelo/plug-01/set", R"({"switch_1":true})");
  EXPECT_TRUE(wait_for_requests("POST", control_path("plug-01"), 1, 1s)) << bridge->err();
  EXPECT_TRUE(observer.wait_for("zelo/plug-01", 10s, contains(R"("switch_1":true)"))) << bridge->err();

  // The event stream drops, and the account read that follows its return is never answered.
  const std::size_t reads = count_requests("GET", kDevicesPath);
  sim.admin("POST", "/_sim/delay", R"({"hang":true,"count":1})");
  sim.admin("POST", "/_sim/ws-close", R"({"code":1000})");
  ASSERT_TRUE(wait_for_requests("GET", kDevicesPath, reads + 1, 10s)) << bridge->err();
  observer.publish("zelo/plug-01/set", R"({"switch_1":false})");
  EXPECT_TRUE(wait_for_requests("POST", control_path("plug-01"), 2, 1s)) << bridge->err();
}

// What is under way when SIGTERM comes.
struct StopCase {
  std::string name;
  void (*load)(BridgeResilienceE2e& t);
  bool broker_up = true;  // the broker then holds the bridge's "offline"
};

// A control, a read, a snapshot and an account read, none of them ever answered.
void hung_platform(BridgeResilienceE2e& t) {
  t.sim.admin("POST", "/_sim/delay", R"({"hang":true,"count":100})");
  t.observer.publish("zelo/light-01/set", R"({"switch_led":false})");
  t.observer.publish("zelo/plug-01/get", "");
  t.observer.publish("zelo/camera-01/snapshot/set", "PRESS");
  const std::size_t reads = t.count_requests("GET", kDevicesPath);
  t.sim.admin("POST", "/_sim/ws-close", R"({"code":1000})");
  ASSERT_TRUE(t.wait_for_requests("POST", control_path("light-01"), 1, 10s)) << t.bridge->err();
  ASSERT_TRUE(t.wait_for_requests("GET", "/v1.0/end-user/devices/plug-01/detail", 1, 10s));
  ASSERT_TRUE(t.wait_for_requests("POST", "/v1.0/end-user/ipc/camera-01/capture/allocate", 1, 10s));
  ASSERT_TRUE(t.wait_for_requests("GET", kDevicesPath, reads + 1, 10s)) << t.bridge->err();
}

// A burst of events while the broker was away, and the bridge back on the restarted broker.
void event_burst_while_the_broker_was_down(BridgeResilienceE2e& t) {
  t.broker.kill();
  t.sim.admin("POST", "/_sim/flood", R"({"count":200000})");
  t.broker.start();
  Observer fresh(t.broker.port(), "zelo/bridge/state");
  // The bridge's back-off between attempts grows to 30 s while the broker is away (the
  // flood takes seconds in the sanitizer tree).
  ASSERT_TRUE(t.until([&] { return fresh.wait_for("zelo/bridge/state", 0ms, contains("online")).has_value(); }, 35s))
      << t.bridge->err();
}

void event_burst_with_the_broker_down(BridgeResilienceE2e& t) {
  t.broker.kill();
  t.sim.admin("POST", "/_sim/flood", R"({"count":200000})");
  t.until([] { return false; }, 500ms);
}

// The connection stays open, but the broker takes nothing more: the burst's states wait.
void event_burst_with_the_broker_frozen(BridgeResilienceE2e& t) {
  t.broker.pause();
  t.sim.admin("POST", "/_sim/flood", R"({"count":200000})");
  t.until([] { return false; }, 1s);
}

// 200 presses of a camera's button whose captures never get ready.
void pending_snapshots(BridgeResilienceE2e& t) {
  t.sim.admin("POST", "/_sim/captures", R"({"not_ready_answers":1000})");
  for (int i = 0; i < 200; ++i) t.observer.publish("zelo/camera-01/snapshot/set", "PRESS");
  ASSERT_TRUE(t.wait_for_requests("POST", "/v1.0/end-user/ipc/camera-01/capture/resolve", 1, 10s)) << t.bridge->err();
  t.until([] { return false; }, 500ms);
}

void after_sigusr1(BridgeResilienceE2e& t) {
  t.bridge->signal(SIGUSR1);
  t.until([] { return false; }, 300ms);
  ASSERT_FALSE(t.bridge->exited()) << t.bridge->err();
}

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

std::string stop_case_name(const ::testing::TestParamInfo<StopCase>& param_info) { return param_info.param.name; }

struct BridgeResilienceStop : BridgeResilienceE2e, ::testing::WithParamInterface<StopCase> {};

TEST_P(BridgeResilienceStop, SigtermEndsItWithinFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(start_bridge({"--allow-snapshots"}));
  ASSERT_NO_FATAL_FAILURE(GetParam().load(*this));
  const auto signalled = Clock::now();
  const ProgramResult r = stop_bridge(5s);
  EXPECT_FALSE(r.timed_out) << "still running 5 s after SIGTERM\n" << tail(r.err);
  EXPECT_EQ(r.exit_code, 0) << tail(r.err);
  std::printf("stopped in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count()));
  if (GetParam().broker_up) {
    EXPECT_TRUE(offline_retained());
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, BridgeResilienceStop,
                         ::testing::Values(StopCase{"HungPlatform", hung_platform},
                                           StopCase{"EventBurstWhileTheBrokerWasDown", event_burst_while_the_broker_was_down},
                                           StopCase{"EventBurstWithTheBrokerDown", event_burst_with_the_broker_down, false},
                                           StopCase{"EventBurstWithTheBrokerFrozen", event_burst_with_the_broker_frozen, false},
                                           StopCase{"PendingSnapshots", pending_snapshots},
                                           StopCase{"AfterSigusr1", after_sigusr1}),
                         stop_case_name);

TEST_F(BridgeResilienceE2e, ASecondSigtermEndsItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  sim.admin("POST", "/_sim/delay", R"({"hang":true,"count":100})");
  observer.publish("zelo/light-01/set", R"({"switch_led":false})");
  ASSERT_TRUE(wait_for_requests("POST", control_path("light-01"), 1, 10s)) << bridge->err();
  // A frozen broker takes nothing: the states of a burst wait, and so would a clean goodbye.
  broker.pause();
  sim.admin("POST", "/_sim/flood", R"({"count":200000})");
  until([] { return false; }, 1s);
  bridge->signal(SIGTERM);
  until([] { return false; }, 100ms);
  bridge->signal(SIGTERM);
  const ProgramResult r = bridge->finish(1s);
  EXPECT_FALSE(r.timed_out) << "still running 1 s after the second SIGTERM\n" << tail(r.err);
}

TEST_F(BridgeResilienceE2e, SighupReadsTheAccountAgainAndKeepsRunning) {
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  until([] { return false; }, 300ms);
  const std::size_t reads = count_requests("GET", kDevicesPath);
  sim.admin("POST", "/_sim/device-add", R"({"like":"plug-01","id":"plug-02","name":"Heater plug"})");
  bridge->signal(SIGHUP);
  EXPECT_TRUE(wait_for_requests("GET", kDevicesPath, reads + 1, 2s)) << bridge->err();
  EXPECT_TRUE(observer.wait_for("zelo/plug-02", 10s)) << bridge->err();
  ASSERT_FALSE(bridge->exited()) << bridge->err();
  const ProgramResult r = stop_bridge(5s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The i-th command of the flood: light-01, plug-01 and sensor-01 in turn. Light and plug
// commands carry values of their own, so that a recorded request names its command.
std::pair<std::string, std::string> flood_command(std::size_t i) {
  const std::size_t k = i / 3;
  switch (i % 3) {
    case 0:
      return {"flood/light-01/set", R"({"bright_value":)" + std::to_string(10 + k % 991) + R"(,"temp_value":)" +
                                        std::to_string(k / 991 % 1001) + "}"};
    case 1:
      return {"flood/plug-01/set", R"({"countdown_1":)" + std::to_string(k % 86401) + "}"};
    default:
      return {"flood/sensor-01/set", k % 2 == 0 ? R"({"temp_unit_convert":"f"})" : R"({"temp_unit_convert":"c"})"};
  }
}

TEST_F(BridgeResilienceE2e, AFloodOfCommandsToAHungPlatformIsBoundedAndExpires) {
  // A base topic of its own: the fixture's observer sees nothing of the flood.
  ASSERT_NO_FATAL_FAILURE(start_bridge({"--base-topic", "flood"}));
  Observer events(broker.port(), "flood/bridge/event");
  sim.admin("POST", "/_sim/delay", R"({"hang":true,"count":100})");

  // Behind the flood, on the same connection, one command to a device of its own: once its
  // request reaches the platform, the bridge has read the whole flood.
  // The sanitizer tree, which measures no memory, takes a tenth: it reads a flood about
  // ten times slower, and the bounds are met within the first thousands anyway.
  constexpr std::size_t kCommands = kMeasuresMemory ? 300000 : 30000;
  const auto flood_start = Clock::now();
  publish_burst(broker.port(), kCommands + 1, [](std::size_t i) {
    return i < kCommands ? flood_command(i) : std::pair<std::string, std::string>{"flood/camera-01/set", R"({"basic_flip":true})"};
  });

  std::size_t too_many = 0;
  std::size_t expired = 0;
  std::size_t other = 0;
  auto tally = [&] {
    for (const Seen& s : events.take()) {
      const auto failure = command_failure(s.payload);
      if (!failure) continue;
      if (failure->message == "too many pending commands") {
        ++too_many;
      } else if (failure->message == "expired") {
        ++expired;
      } else {
        ++other;
      }
    }
    return false;
  };
  EXPECT_TRUE(until([&] { return tally() || too_many > 0; }, 10s)) << tail(bridge->err());
  ASSERT_TRUE(wait_for_requests("POST", control_path("camera-01"), 1, 60s)) << tail(bridge->err());
  const auto consumed = Clock::now();
  std::printf("flood read by the bridge in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(consumed - flood_start).count()));
  EXPECT_TRUE(until([&] { return tally() || expired > 0; }, 45s)) << tail(bridge->err());
  // Every command still queued is now older than 30 s.
  until(tally, std::chrono::duration_cast<std::chrono::milliseconds>(std::max<Clock::duration>(0s, consumed + 31s - Clock::now())));
  const long peak_kib = peak_rss_kib(bridge->pid());
  EXPECT_GT(peak_kib, 0);
  if (kMeasuresMemory) {
    EXPECT_LT(peak_kib, 64 * 1024);
  }
  std::printf("peak RSS %ld KiB; refused %zu, expired %zu, other failures %zu\n", peak_kib, too_many, expired, other);

  // Once the hang is over, no command that waited is sent: only requests already made
  // (repeated by the client's retries) may come again.
  const std::set<std::string> flooded = {control_path("light-01"), control_path("plug-01")};
  auto control_bodies = [&] {
    std::vector<std::string> bodies;
    const json::Value recorded = sim.admin("GET", "/_sim/requests");
    if (!recorded.is_array()) return bodies;
    for (const json::Value& request : recorded) {
      if (request.value("method", "") == "POST" && flooded.contains(request.value("path", ""))) {
        bodies.push_back(request.value("body", ""));
      }
    }
    return bodies;
  };
  const std::vector<std::string> before = control_bodies();
  const std::set<std::string> sent(before.begin(), before.end());
  sim.admin("POST", "/_sim/delay", R"({"count":0})");
  until(tally, 3s);
  std::vector<std::string> late;
  for (const std::string& body : control_bodies()) {
    if (!sent.contains(body)) late.push_back(body);
  }
  EXPECT_TRUE(late.empty()) << late.size() << " commands sent after they waited, the first: " << (late.empty() ? "" : late.front());
}

TEST_F(BridgeResilienceE2e, AReadWhoseAnswerHasNoStatusIsACommandFailure) {
  // The OpenAPI through a stand-in that passes every request to the simulator and takes
  // "status" out of device details; the event stream comes from the simulator itself.
  const auto sim_port = static_cast<std::uint16_t>(std::stoi(sim.base_url().substr(sim.base_url().rfind(':') + 1)));
  testing::FakeHttpServer api;
  api.set_handler([sim_port](const testing::RecordedRequest& request) {
    const testing::HttpAnswer answer =
        testing::http_request(sim_port, request.method, request.target, request.header("authorization"), request.body);
    if (answer.status == 0) return testing::Reply::close();
    std::string body = answer.body;
    if (request.path.ends_with("/detail")) {
      if (auto envelope = json::parse(body); envelope && envelope->is_object() && (*envelope)["result"].is_object()) {
        (*envelope)["result"].erase("status");
        body = json::to_compact(*envelope);
      }
    }
    return testing::Reply::json(std::move(body), answer.status);
  });
  auto env = sim.env();
  env["ZELO_BASE_URL"] = api.base_url();
  ASSERT_NO_FATAL_FAILURE(start_bridge({}, env));

  observer.publish("zelo/light-01/get", "");
  EXPECT_TRUE(observer.wait_for("zelo/bridge/event", 10s, [](const std::string& payload) {
    const auto failure = command_failure(payload);
    return failure && failure->device == "light-01";
  })) << bridge->err();
  // It goes on as before.
  observer.publish("zelo/light-01/set", R"({"switch_led":false})");
  EXPECT_TRUE(observer.wait_for("zelo/light-01", 10s, contains(R"("switch_led":false)"))) << bridge->err();
  const ProgramResult r = stop_bridge(5s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
}  // namespace zelo::mqtt::e2e::resilience
