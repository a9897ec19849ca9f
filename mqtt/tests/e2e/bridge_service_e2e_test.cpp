// The built zelo-mqtt as a service, with zelo-sim and a real mosquitto: its notifications
// to the service manager, its log lines for the journal, and its options taken from the
// environment.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "broker.hpp"
#include "mqtt_observer.hpp"
#include "sim_server.hpp"
#include "support/child_process.hpp"

// A namespace of its own, as the unity build puts the other end-to-end files beside this one.
namespace zelo::mqtt::e2e::service {
namespace {

using testing::ChildStreams;
using testing::ProgramResult;
using testing::RunningProgram;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

auto contains(std::string text) {
  return [text = std::move(text)](const std::string& payload) { return payload.find(text) != std::string::npos; };
}

// A directory of the test's own, removed with it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "zelo-service-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

long long monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The service manager's end of $NOTIFY_SOCKET: a datagram socket bound in a temporary
// directory. Each notification is stamped when it is read.
class NotifySocket {
 public:
  struct Note {
    std::string text;
    Clock::time_point at;
  };

  NotifySocket() : path_((dir_.path / "notify").string()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path_);
    }
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& path() const { return path_; }

  // Reads until a notification holds `text` (every one before it is passed over);
  // nullopt when none comes within `timeout`.
  std::optional<Note> wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (auto note = next(deadline)) {
      if (note->text.find(text) != std::string::npos) return note;
    }
    return std::nullopt;
  }
  // Everything that arrives within `duration`.
  std::vector<Note> collect(std::chrono::milliseconds duration) {
    std::vector<Note> notes;
    const auto deadline = Clock::now() + duration;
    while (auto note = next(deadline)) notes.push_back(std::move(*note));
    return notes;
  }
  // What is queued now, without waiting.
  std::vector<Note> drain() { return collect(0ms); }

 private:
  std::optional<Note> next(Clock::time_point deadline) {
    for (;;) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n >= 0) return Note{std::string(buffer, static_cast<std::size_t>(n)), Clock::now()};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{fd_, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

std::size_t count_of(const std::vector<NotifySocket::Note>& notes, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(notes.begin(), notes.end(), [&](const NotifySocket::Note& n) {
    return n.text.find(text) != std::string::npos;
  }));
}

// Every thread of `pid` is stopped (state T), so nothing it queued can still be on its way.
bool all_threads_stopped(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') return false;
  }
  return !ec;
}

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

struct BridgeServiceE2e : ::testing::Test {
  zelo::e2e::SimServer sim;
  Broker broker;
  std::unique_ptr<RunningProgram> bridge;

  void TearDown() override {
    if (bridge && !bridge->exited()) bridge->signal(SIGCONT);  // when a test left it stopped
  }
};

TEST_F(BridgeServiceE2e, TellsTheServiceManagerWhenItIsReadyAliveReloadingAndStopping) {
  NotifySocket manager;
  bridge = std::make_unique<RunningProgram>(
      ZELO_MQTT_BINARY, std::vector<std::string>{"--broker", broker.url()},
      with(sim.env(), {{"NOTIFY_SOCKET", manager.path()}, {"WATCHDOG_USEC", "200000"}}));

  // Ready only once the broker holds the bridge's state and the account's: frozen at
  // READY=1, the bridge can send nothing more, and a late subscriber finds both.
  const auto ready = manager.wait_for("READY=1", 20s);
  ASSERT_TRUE(ready) << bridge->err();
  bridge->signal(SIGSTOP);
  {
    Observer late(broker.port(), "#");
    EXPECT_TRUE(late.wait_for("zelo/bridge/state", 5s, contains("online")));
    EXPECT_TRUE(late.wait_for("zelo/light-01", 5s));
  }
  bridge->signal(SIGCONT);

  // The watchdog is fed at half its 200 ms.
  const auto alive = manager.collect(1s);
  EXPECT_GE(count_of(alive, "WATCHDOG=1"), 3u);
  EXPECT_LE(count_of(alive, "WATCHDOG=1"), 30u);

  // A stopped process feeds no watchdog. What it sent before it stopped may still be
  // queued: that is drained once every thread is held.
  bridge->signal(SIGSTOP);
  const auto stop_deadline = Clock::now() + 5s;
  while (!all_threads_stopped(bridge->pid()) && Clock::now() < stop_deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(all_threads_stopped(bridge->pid()));
  manager.drain();
  const auto while_stopped = manager.collect(500ms);
  EXPECT_EQ(count_of(while_stopped, "WATCHDOG=1"), 0u);
  bridge->signal(SIGCONT);
  EXPECT_TRUE(manager.wait_for("WATCHDOG=1", 2s));

  // SIGHUP: reloading, stamped with the monotonic clock, then ready again after the re-read.
  const long long before = monotonic_usec();
  bridge->signal(SIGHUP);
  const auto reloading = manager.wait_for("RELOADING=1", 5s);
  const long long after = monotonic_usec();
  ASSERT_TRUE(reloading) << bridge->err();
  const std::string stamp_key = "MONOTONIC_USEC=";
  const std::size_t stamp_at = reloading->text.find(stamp_key);
  ASSERT_NE(stamp_at, std::string::npos) << reloading->text;
  const long long stamp = std::stoll(reloading->text.substr(stamp_at + stamp_key.size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_TRUE(manager.wait_for("READY=1", 10s)) << bridge->err();

  bridge->signal(SIGTERM);
  EXPECT_TRUE(manager.wait_for("STOPPING=1", 10s)) << bridge->err();
  const ProgramResult r = bridge->finish(10s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Lines of a log written to a file, for the journal's stream and for any other.
TEST(BridgeJournal, UnderTheJournalLinesCarryPrioritiesAndNoTimestamps) {
  TempDir dir;
  const std::filesystem::path log = dir.path / "stderr";
  const std::filesystem::path other = dir.path / "other";
  std::ofstream(log).put('\n');
  std::ofstream(other).put('\n');
  auto device_inode = [](const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  // Info lines (the account read, "connecting to ...") and then an error: the CA file
  // cannot be read.
  zelo::e2e::SimServer sim;
  const std::vector<std::string> args{"--broker", "mqtts://127.0.0.1:1", "--ca-file", (dir.path / "missing.pem").string()};
  for (const bool journal : {true, false}) {
    const std::string stream = device_inode(journal ? log : other);
    ProgramResult r;
    {
      auto env = sim.env();
      env["JOURNAL_STREAM"] = stream;
      RunningProgram bridge(ZELO_MQTT_BINARY, args, env,
                            ChildStreams{.stdin_text = std::nullopt, .stdout_file = log.string(), .merge_stderr = true});
      r = bridge.finish(10s);
    }
    EXPECT_EQ(r.exit_code, 1);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (journal) {
      EXPECT_TRUE(text.starts_with("<6>info ")) << text;
      EXPECT_NE(text.find("\n<6>info connecting to 127.0.0.1:1 as "), std::string::npos) << text;
      EXPECT_NE(text.find("\n<3>error cannot set up TLS"), std::string::npos) << text;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("<")) << line;
    } else {
      EXPECT_NE(text.find("Z info connecting to 127.0.0.1:1 as "), std::string::npos) << text;
      EXPECT_NE(text.find("Z error cannot set up TLS"), std::string::npos) << text;
      EXPECT_EQ(text.find('<'), std::string::npos) << text;
    }
  }
}

TEST(BridgeEnvironment, ABadVariableIsRefusedAsTheOptionWouldBe) {
  const std::map<std::string, std::string> env{{"ZELO_API_KEY", "zl-euAbc123"}};
  const ProgramResult from_option = testing::run_executable(
      ZELO_MQTT_BINARY, {"--broker", "mqtt://127.0.0.1:1", "--base-topic", "a+b"}, env, std::nullopt, 10s);
  const ProgramResult from_variable = testing::run_executable(
      ZELO_MQTT_BINARY, {"--broker", "mqtt://127.0.0.1:1"}, with(env, {{"ZELO_MQTT_BASE_TOPIC", "a+b"}}), std::nullopt, 10s);
  EXPECT_EQ(from_option.exit_code, 2) << from_option.err;
  EXPECT_EQ(from_variable.exit_code, 2) << from_variable.err;
  EXPECT_FALSE(from_option.err.empty());
  EXPECT_EQ(from_variable.err, from_option.err);

  const ProgramResult flag = testing::run_executable(ZELO_MQTT_BINARY, {"--broker", "mqtt://127.0.0.1:1"},
                                                     with(env, {{"ZELO_MQTT_NO_RETAIN", "maybe"}}), std::nullopt, 10s);
  EXPECT_EQ(flag.exit_code, 2) << flag.err;
  EXPECT_NE(flag.err.find("ZELO_MQTT_NO_RETAIN"), std::string::npos) << flag.err;
}

TEST_F(BridgeServiceE2e, TheBrokerTopicsAndClientIdComeFromTheEnvironment) {
  Observer observer(broker.port(), "#");
  bridge = std::make_unique<RunningProgram>(ZELO_MQTT_BINARY, std::vector<std::string>{},
                                            with(sim.env(), {{"ZELO_MQTT_BROKER", broker.url()},
                                                             {"ZELO_MQTT_BASE_TOPIC", "home"},
                                                             {"ZELO_MQTT_CLIENT_ID", "a b"}}));
  EXPECT_TRUE(observer.wait_for("home/bridge/state", 10s, contains("online"))) << bridge->err();
  EXPECT_TRUE(observer.wait_for("home/light-01", 10s)) << bridge->err();
  // The id with its blank is one value, to the log and to the broker.
  EXPECT_TRUE(broker.wait_for_log("as a b (", 5s)) << broker.log();
  bridge->signal(SIGTERM);
  const ProgramResult r = bridge->finish(10s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" as a b\n"), std::string::npos) << r.err;
  for (const Seen& s : observer.messages()) EXPECT_FALSE(s.topic.starts_with("zelo/")) << s.topic;
}

}  // namespace
}  // namespace zelo::mqtt::e2e::service
