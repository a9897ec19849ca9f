// zelo-mqtt against zelo-sim and a local mosquitto, counted by a subscriber to '#':
//  1. start-up: an account of DEVICES devices (default 10000), from the bridge's start
//     until every discovery config and every device state is at the subscriber, and the
//     bridge's peak RSS (VmHWM) by then;
//  2. events: EVENTS property changes (default 1000000) from the simulator's flood, until
//     the last one's state is at the subscriber, with the bridge's RSS each second; then
//     the same flood through the pipeline a user would write instead,
//     `zelo-api subscribe --events property | mosquitto_pub -l -t zelo/events`, in the
//     same run.
// The number of configs a device gets is taken from a first run of the bridge over an
// account of one device of each kind, under other topics.
// Usage: mqtt_bridge_bench [DEVICES] [EVENTS]   (after building zelo-mqtt, zelo-sim, zelo-api)

#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_request.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace testing = zelo::testing;

constexpr int kFloodChunk = 100000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Polls until `done`, or until `progress` has not changed for `stall`.
bool poll_while_moving(const std::function<bool()>& done, const std::function<long()>& progress,
                       std::chrono::milliseconds stall) {
  long last = progress();
  auto moved = Clock::now();
  while (!done()) {
    if (const long now = progress(); now != last) {
      last = now;
      moved = Clock::now();
    } else if (Clock::now() - moved > stall) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A /proc/PID/status field in KiB, or -1.
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// A process's CPU time so far (user and system), in seconds, or -1.
double cpu_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis, from the state (field 3) on.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  for (int n = 3; n < 14 && fields >> field; ++n) {
  }
  long utime = 0;
  long stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU microseconds per event spent by `pid` since `from` (its cpu_seconds then).
double cpu_us_per_event(pid_t pid, double from, long events) {
  return (cpu_seconds(pid) - from) * 1e6 / static_cast<double>(events);
}

// mosquitto on a free loopback port, writing its log to a file, stopped by its pid.
struct Broker {
  std::filesystem::path dir;
  int port = free_port();
  std::unique_ptr<testing::RunningProgram> process;

  Broker() {
    char pattern[] = "/tmp/zelo-mqtt-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    dir = pattern;
    std::ofstream conf(dir / "mosquitto.conf");
    if (const passwd* me = ::getpwuid(::geteuid())) conf << "user " << me->pw_name << "\n";
    conf << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
         << "max_queued_messages 0\nmax_queued_bytes 0\nlog_dest file " << (dir / "mosquitto.log").string() << "\n";
    conf.close();
    process = std::make_unique<testing::RunningProgram>(
        "/usr/sbin/mosquitto", std::vector<std::string>{"-c", (dir / "mosquitto.conf").string()},
        std::map<std::string, std::string>{});
    std::this_thread::sleep_for(300ms);
  }
  ~Broker() {
    process->signal(SIGTERM);
    process->finish(5s);
    std::filesystem::remove_all(dir);
  }
};

// zelo-sim with `devices` devices and no periodic events.
struct Sim {
  std::unique_ptr<testing::RunningProgram> process;
  std::map<std::string, std::string> env;
  std::uint16_t port = 0;

  explicit Sim(int devices) {
    process = std::make_unique<testing::RunningProgram>(
        testing::sim_path(),
        std::vector<std::string>{"--port", "0", "--tick-ms", "0", "--devices", std::to_string(devices)},
        std::map<std::string, std::string>{});
    if (!process->wait_until([&] { return std::count(process->out().begin(), process->out().end(), '\n') >= 3; }, 60s)) {
      throw std::runtime_error("zelo-sim did not start: " + process->err());
    }
    std::string_view out = process->out();
    while (!out.empty()) {
      const auto nl = out.find('\n');
      const std::string_view line = out.substr(0, nl);
      if (const auto eq = line.find('='); eq != std::string_view::npos) {
        env[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
      }
      out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    }
    port = static_cast<std::uint16_t>(std::stoi(env.at("ZELO_BASE_URL").substr(env.at("ZELO_BASE_URL").rfind(':') + 1)));
  }
  ~Sim() {
    process->signal(SIGTERM);
    process->finish(10s);
  }

  std::string admin(std::string_view method, std::string_view path, std::string_view body = "") {
    return testing::http_request(port, method, path, "", body).body;
  }
  bool wait_for_clients(int n) {
    const std::string want = "\"ws_clients\":" + std::to_string(n) + ",";
    return poll_until([&] { return admin("GET", "/_sim/status").find(want) != std::string::npos; }, 30s);
  }
  void flood(long events) {
    for (long left = events; left > 0;) {
      const long n = std::min<long>(left, kFloodChunk);
      admin("POST", "/_sim/flood", "{\"count\":" + std::to_string(n) + "}");
      left -= n;
    }
  }
};

// A subscriber to '#' that counts: distinct discovery configs and device states under
// the given roots, state messages, messages on <base>/events, and whether a message on
// `watch_topic` (or, with no topic, on <base>/events) has held `watch_text`.
class Counter {
 public:
  Counter(int port, std::string discovery, std::string base) : discovery_(discovery + "/"), base_(base + "/") {
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Counter*>(self)->seen(m);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Counter*>(self)->subscribed_ = true;
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) throw std::runtime_error("no broker");
    mosquitto_subscribe(mosq_, nullptr, "#", 0);
    mosquitto_loop_start(mosq_);
    if (!poll_until([&] { return subscribed_.load(); }, 10s)) throw std::runtime_error("not subscribed");
  }
  ~Counter() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }

  // Done once `hits` messages hold `text` followed by something other than a digit.
  void watch(std::string topic, std::string text, long hits) {
    std::lock_guard lock(mutex_);
    watch_topic_ = std::move(topic);
    watch_text_ = std::move(text);
    hits_needed_ = hits;
    hits_ = 0;
    state_messages_ = 0;
    event_messages_ = 0;
  }
  bool watched() const { return hits_ >= hits_needed_; }
  long state_messages() const { return state_messages_; }
  long event_messages() const { return event_messages_; }
  std::size_t configs() {
    std::lock_guard lock(mutex_);
    return configs_.size();
  }
  std::size_t states() {
    std::lock_guard lock(mutex_);
    return states_.size();
  }
  // Distinct configs per device id.
  std::map<std::string, int> configs_by_device() {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> out;
    for (const std::string& topic : configs_) {
      // <prefix>/<component>/<node>/<object>/config, the node being <base>_<id>
      std::string_view rest = std::string_view(topic).substr(discovery_.size());
      rest.remove_prefix(rest.find('/') + 1);
      ++out[std::string(rest.substr(base_.size(), rest.find('/') - base_.size()))];
    }
    return out;
  }

 private:
  void seen(const mosquitto_message* m) {
    const std::string_view topic(m->topic);
    const std::string_view payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    if (topic.starts_with(discovery_) && topic.ends_with("/config")) {
      std::lock_guard lock(mutex_);
      if (!payload.empty()) configs_.emplace(topic);
      return;
    }
    if (!topic.starts_with(base_)) return;
    const std::string_view level = topic.substr(base_.size());
    const bool events = level == "events";
    if (!events && (level.find('/') != std::string_view::npos || level == "bridge")) return;
    std::lock_guard lock(mutex_);
    if (events) {
      ++event_messages_;
    } else {
      ++state_messages_;
      states_.emplace(level);
    }
    if (!watch_text_.empty() && (watch_topic_.empty() ? events : topic == watch_topic_)) {
      const auto at = payload.find(watch_text_);
      const auto after = at + watch_text_.size();
      if (at != std::string_view::npos && (after == payload.size() || payload[after] < '0' || payload[after] > '9')) {
        ++hits_;
      }
    }
  }

  const std::string discovery_;
  const std::string base_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> subscribed_ = false;
  std::mutex mutex_;
  std::unordered_set<std::string> configs_;
  std::unordered_set<std::string> states_;
  std::string watch_topic_;
  std::string watch_text_;
  std::atomic<long> hits_ = 0;
  std::atomic<long> hits_needed_ = 1;
  std::atomic<long> state_messages_ = 0;
  std::atomic<long> event_messages_ = 0;
};

// Samples a process's VmRSS every 100 ms.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
  ~RssSampler() {
    stop_ = true;
    thread_.join();
  }
  // From `from` seconds after the start, one sample a second.
  std::string each_second(double from) {
    std::lock_guard lock(mutex_);
    std::string out;
    double next = from;
    for (const auto& [t, kib] : samples_) {
      if (t < next) continue;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%.1f", out.empty() ? "" : " ", mib(kib));
      out += buf;
      next = t + 1.0;
    }
    return out;
  }
  double now() const { return seconds_since(start_); }

 private:
  void run() {
    while (!stop_) {
      const long kib = status_kib(pid_, "VmRSS:");
      if (kib >= 0) {
        std::lock_guard lock(mutex_);
        samples_.emplace_back(seconds_since(start_), kib);
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  pid_t pid_;
  Clock::time_point start_ = Clock::now();
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<std::pair<double, long>> samples_;
  std::thread thread_;
};

std::unique_ptr<testing::RunningProgram> start_bridge(const Broker& broker, const Sim& sim,
                                                      std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--broker", "mqtt://127.0.0.1:" + std::to_string(broker.port), "--refresh", "86400",
                                "--log-level", "warning"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<testing::RunningProgram>(ZELO_MQTT_BINARY, args, sim.env);
}

int stop(testing::RunningProgram& p) {
  p.signal(SIGTERM);
  const testing::ProgramResult r = p.finish(30s);
  if (!r.err.empty()) std::fprintf(stderr, "%s", r.err.c_str());
  return r.exit_code;
}

// Discovery configs per device of each kind, the kind being the device's place in the
// fixture (the simulator makes device n from the fixture's (n - 1) % kinds).
std::vector<int> configs_per_kind(const Broker& broker) {
  Sim sim(4);
  Counter counter(broker.port, "calibration", "calibration");
  auto bridge = start_bridge(broker, sim, {"--base-topic", "calibration", "--discovery-prefix", "calibration"});
  if (!poll_until([&] { return counter.states() == 4; }, 30s)) throw std::runtime_error("calibration: no states");
  std::this_thread::sleep_for(500ms);
  stop(*bridge);
  // Ids end in -1 … -4: the kind is that number less one.
  std::vector<int> by_kind(4, 0);
  for (const auto& [id, n] : counter.configs_by_device()) {
    by_kind.at(static_cast<std::size_t>(std::stoi(id.substr(id.rfind('-') + 1)) - 1)) = n;
  }
  return by_kind;
}

int run(int devices, long events) {
  mosquitto_lib_init();
  Broker broker;
  const std::vector<int> per_kind = configs_per_kind(broker);
  long expected_configs = 0;
  for (int n = 1; n <= devices; ++n) expected_configs += per_kind[static_cast<std::size_t>(n - 1) % per_kind.size()];

  Sim sim(devices);
  Counter counter(broker.port, "homeassistant", "zelo");

  // 1. Start-up.
  const auto t0 = Clock::now();
  auto bridge = start_bridge(broker, sim);
  RssSampler rss(bridge->pid());
  const bool complete = poll_until(
      [&] { return counter.states() == static_cast<std::size_t>(devices) && counter.configs() >= static_cast<std::size_t>(expected_configs); },
      120s);
  const double startup = seconds_since(t0);
  const long startup_peak = status_kib(bridge->pid(), "VmHWM:");
  std::printf("start-up, %d devices: %zu of %ld configs and %zu of %d states in %.2f s; bridge peak RSS %.1f MiB\n",
              devices, counter.configs(), expected_configs, counter.states(), devices, startup, mib(startup_peak));
  if (!complete) std::printf("  (incomplete after 120 s)\n");
  std::fflush(stdout);

  // 2. Events through the bridge. Each flood request gives device i % DEVICES the value i
  // for its i from 0, so the last event, index n-1 of the last request, sets n-1 on device
  // (n-1) % DEVICES, as the same index of every request before did.
  if (!sim.wait_for_clients(1)) throw std::runtime_error("the bridge did not reach the message service");
  const long requests = (events + kFloodChunk - 1) / kFloodChunk;
  const long last = events - (requests - 1) * kFloodChunk - 1;
  // Device ids are <fixture id>-<n>, made from the fixture's four in turn.
  static const char* kKinds[] = {"light-01", "plug-01", "sensor-01", "camera-01"};
  const long device = last % devices;
  const std::string last_id = std::string(kKinds[device % 4]) + "-" + std::to_string(device + 1);
  const std::string final_value = ":" + std::to_string(last);
  counter.watch("zelo/" + last_id, final_value, requests);
  const double flood_from = rss.now();
  const pid_t broker_pid = broker.process->pid();
  const double bridge_cpu0 = cpu_seconds(bridge->pid());
  double broker_cpu0 = cpu_seconds(broker_pid);
  const auto t1 = Clock::now();
  sim.flood(events);
  const bool bridge_done =
      poll_while_moving([&] { return counter.watched(); }, [&] { return counter.state_messages(); }, 20s);
  const double bridge_time = seconds_since(t1);
  const long bridge_seen = counter.state_messages();
  const double bridge_cpu = cpu_us_per_event(bridge->pid(), bridge_cpu0, events);
  double broker_cpu = cpu_us_per_event(broker_pid, broker_cpu0, events);
  const long peak = status_kib(bridge->pid(), "VmHWM:");
  const std::string rss_each_second = rss.each_second(flood_from);
  std::printf("%ld events through the bridge: %ld states in %.2f s (%.0f events/s)%s\n", events, bridge_seen,
              bridge_time, static_cast<double>(events) / bridge_time, bridge_done ? "" : " (last event not seen)");
  std::printf("  bridge RSS each second (MiB): %s\n  bridge peak RSS %.1f MiB\n", rss_each_second.c_str(), mib(peak));
  std::printf("  CPU per event: bridge %.1f us, broker %.1f us\n", bridge_cpu, broker_cpu);
  std::fflush(stdout);
  stop(*bridge);
  sim.wait_for_clients(0);

  // The same events through the pipeline, on one topic; its two programs are joined by
  // a FIFO so that each can be stopped by its own pid.
  const std::string fifo = (broker.dir / "pipe").string();
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  testing::RunningProgram publisher(
      "/bin/sh", {"-c", "exec mosquitto_pub -p " + std::to_string(broker.port) + " -l -t zelo/events < " + fifo}, {});
  testing::ChildStreams to_fifo;
  to_fifo.stdout_file = fifo;
  testing::RunningProgram subscriber(testing::program_path(), {"subscribe", "--events", "property"}, sim.env, to_fifo);
  if (!sim.wait_for_clients(1)) throw std::runtime_error("the pipeline did not reach the message service");
  counter.watch("", "\"value\"" + final_value, requests);
  const double subscriber_cpu0 = cpu_seconds(subscriber.pid());
  const double publisher_cpu0 = cpu_seconds(publisher.pid());
  broker_cpu0 = cpu_seconds(broker_pid);
  const auto t2 = Clock::now();
  sim.flood(events);
  const bool pipe_done =
      poll_while_moving([&] { return counter.watched(); }, [&] { return counter.event_messages(); }, 20s);
  const double pipe_time = seconds_since(t2);
  std::printf("%ld events through the pipeline: %ld messages in %.2f s (%.0f events/s)%s\n", events,
              counter.event_messages(), pipe_time, static_cast<double>(events) / pipe_time,
              pipe_done ? "" : " (last event not seen)");
  broker_cpu = cpu_us_per_event(broker_pid, broker_cpu0, events);
  std::printf("  CPU per event: zelo-api %.1f us, mosquitto_pub %.1f us, broker %.1f us\n",
              cpu_us_per_event(subscriber.pid(), subscriber_cpu0, events),
              cpu_us_per_event(publisher.pid(), publisher_cpu0, events), broker_cpu);
  std::printf("bridge/pipeline rate: %.2f\n", pipe_time / bridge_time);
  subscriber.interrupt();
  subscriber.finish(10s);
  publisher.finish(10s);
  return complete && bridge_done && pipe_done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int devices = argc > 1 ? std::atoi(argv[1]) : 10000;
  const long events = argc > 2 ? std::atol(argv[2]) : 1000000;
  if (devices < 4 || events < 1) {
    std::fprintf(stderr, "usage: mqtt_bridge_bench [DEVICES>=4] [EVENTS]\n");
    return 2;
  }
  try {
    return run(devices, events);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mqtt_bridge_bench: %s\n", e.what());
    return 1;
  }
}
