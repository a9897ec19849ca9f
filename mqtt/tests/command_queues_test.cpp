// Commands' requests off the loop: the queues on their own, then with the bridge, the
// test playing the loop (it takes what the queues push into the inbox).

#include "command_queues.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bridge.hpp"
#include "fakes.hpp"
#include "inbox.hpp"
#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::FakeMqttClient;
using testing::FakePlatform;
using testing::PlatformView;

constexpr auto kBound = 10s;  // no wait here should come near it

// Holds whoever waits until it is opened (or the bound passes, failing the test).
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kBound, [this] { return open_; })) << "the gate was never opened";
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Names of the jobs that finished, in order.
class Finished {
 public:
  void add(std::string name) {
    {
      std::lock_guard lock(mutex_);
      names_.push_back(std::move(name));
    }
    changed_.notify_all();
  }
  // The names once there are `count` of them (or what there is after the bound).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kBound, [&] { return names_.size() >= count; });
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

CommandQueues::PlatformFactory view_of(Platform& platform) {
  return [&platform]() -> Result<std::unique_ptr<Platform>> { return std::make_unique<PlatformView>(platform); };
}

TEST(CommandQueuesTest, ADevicesJobsRunOneAtATimeInOrderWhileOtherDevicesGoOn) {
  FakePlatform platform;
  Gate gate;
  Finished finished;
  CommandQueues queues(2, view_of(platform));
  auto job = [&](std::string name, bool held) {
    return [&, name, held](Platform&) {
      if (held) gate.wait();
      finished.add(name);
    };
  };
  queues.submit("a", job("a1", true));
  queues.submit("a", job("a2", false));
  queues.submit("b", job("b1", false));
  queues.submit("b", job("b2", false));
  EXPECT_EQ(finished.wait_for(2), (std::vector<std::string>{"b1", "b2"})) << "a2 waits behind a1, b does not";
  gate.open();
  EXPECT_EQ(finished.wait_for(4), (std::vector<std::string>{"b1", "b2", "a1", "a2"}));
}

TEST(CommandQueuesTest, StopDropsJobsNotStartedAndWaitsForTheOneUnderWay) {
  FakePlatform platform;
  Gate gate, started;
  Finished finished;
  CommandQueues queues(2, view_of(platform));
  queues.submit("a", [&](Platform&) {
    started.open();
    gate.wait();
    finished.add("a1");
  });
  queues.submit("a", [&](Platform&) { finished.add("a2"); });
  started.wait();
  queues.close();
  gate.open();
  queues.stop();
  queues.submit("b", [&](Platform&) { finished.add("b1"); });
  EXPECT_EQ(finished.wait_for(1), (std::vector<std::string>{"a1"}));
}

TEST(CommandQueuesTest, APlatformThatCannotBeMadeFailsTheJobAndIsTriedAgain) {
  FakePlatform platform;
  int attempts = 0;
  CommandQueues queues(1, [&]() -> Result<std::unique_ptr<Platform>> {
    if (++attempts == 1) return std::unexpected(Error::plain("no client"));
    return std::make_unique<PlatformView>(platform);
  });
  Finished finished;
  auto job = [&](Platform& p) {
    auto result = p.control("a", json::Value::object());
    finished.add(result ? "sent" : result.error().message());
  };
  queues.submit("a", job);
  queues.submit("a", job);
  EXPECT_EQ(finished.wait_for(2), (std::vector<std::string>{"no client", "sent"}));
}

// ---- with the bridge ----

struct BridgeCommandsTest : ::testing::Test {
  BridgeCommandsTest() {
    platform.account = testing::sample_account();
    bridge.send_command = [this](CommandRequest request) {
      const std::string device = request.device_id;
      queues.submit(device, [this, request = std::move(request)](Platform& p) mutable {
        inbox.push(CommandDone{send_command_request(p, std::move(request))});
      });
    };
    EXPECT_TRUE(bridge.read_account());
    bridge.connected();
    mqtt.published.clear();
    platform.requests.clear();
  }
  ~BridgeCommandsTest() override { queues.stop(); }

  void receive(const std::string& topic, const std::string& payload) { bridge.message({topic, payload, false}); }

  // Takes the next command outcome from the inbox, as the loop does, and hands it to
  // the bridge; returns it.
  CommandOutcome next_outcome() {
    auto item = inbox.pop_until(std::chrono::steady_clock::now() + kBound);
    EXPECT_TRUE(item && std::holds_alternative<CommandDone>(*item)) << "no command outcome arrived";
    if (!item || !std::holds_alternative<CommandDone>(*item)) return {{}, std::unexpected(Error::plain("none"))};
    CommandOutcome outcome = std::get<CommandDone>(*item).outcome;
    bridge.command_done(outcome);
    return outcome;
  }
  json::Value last_json(const std::string& topic) {
    auto p = mqtt.last(topic);
    return p ? *json::parse(p->payload) : json::Value(nullptr);
  }

  FakeMqttClient mqtt;
  FakePlatform platform;
  std::FILE* log_file = std::tmpfile();
  Logger log{LogLevel::Debug, log_file};
  Bridge bridge{BridgeSettings{}, mqtt, platform, log};
  Inbox inbox;
  CommandQueues queues{kCommandThreads, view_of(platform)};
};

TEST_F(BridgeCommandsTest, ADeviceWhoseRequestWaitsHoldsUpNeitherOtherDevicesNorEvents) {
  Gate gate;
  platform.before_control = [&](const std::string& id) {
    if (id == "light-01") gate.wait();
  };
  receive("zelo/light-01/set", R"({"switch_led":false})");
  receive("zelo/light-01/set", R"({"bright_value":20})");
  receive("zelo/light-01/get", "");
  receive("zelo/plug-01/set", R"({"switch_1":true})");

  bridge.events({mq::DevicePropertyChange{"sensor-01", {{"va_temperature", 215, 1}}}});
  EXPECT_EQ(last_json("zelo/sensor-01")["va_temperature"], 215) << "events go on while light-01 waits";
  CommandOutcome plug = next_outcome();
  EXPECT_EQ(plug.request.device_id, "plug-01");
  EXPECT_TRUE(plug.result);
  EXPECT_EQ(platform.recorded(), (std::vector<std::string>{R"(control plug-01 {"switch_1":true})"}));

  platform.account["devices"][0]["status"][0]["value"] = false;  // what the read will find
  gate.open();
  std::vector<CommandRequest::Kind> kinds;
  for (int i = 0; i < 3; ++i) {
    CommandOutcome light = next_outcome();
    EXPECT_EQ(light.request.device_id, "light-01");
    kinds.push_back(light.request.kind);
  }
  EXPECT_EQ(kinds, (std::vector<CommandRequest::Kind>{CommandRequest::Kind::Control, CommandRequest::Kind::Control,
                                                      CommandRequest::Kind::Read}));
  EXPECT_EQ(platform.recorded(),
            (std::vector<std::string>{R"(control plug-01 {"switch_1":true})", R"(control light-01 {"switch_led":false})",
                                      R"(control light-01 {"bright_value":20})", "detail light-01"}));
  EXPECT_EQ(last_json("zelo/light-01")["switch_led"], false) << "the read's answer is published";
  EXPECT_FALSE(mqtt.last("zelo/bridge/event"));
}

TEST_F(BridgeCommandsTest, APlatformRefusalComesBackAsCommandFailedAndIsNotSentAgain) {
  platform.control_error = "device offline";
  receive("zelo/plug-01/set", R"({"switch_1":true})");
  receive("zelo/nobody/get", "");  // refused on the loop, before anything is sent
  CommandOutcome outcome = next_outcome();
  EXPECT_FALSE(outcome.result);
  std::vector<json::Value> events;
  for (const auto& p : mqtt.on("zelo/bridge/event")) events.push_back(*json::parse(p.payload));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["data"]["device"], "nobody");
  EXPECT_EQ(events[1]["type"], "command_failed");
  EXPECT_EQ(events[1]["data"]["device"], "plug-01");
  EXPECT_NE(events[1]["data"]["message"].get<std::string>().find("device offline"), std::string::npos);
  EXPECT_EQ(platform.recorded().size(), 1u);
  EXPECT_FALSE(inbox.pop_until(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace zelo::mqtt
