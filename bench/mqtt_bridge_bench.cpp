// zelo-mqtt against zelo-sim and a local mosquitto, counted by a subscriber to '#':
//  1. start-up: an account of DEVICES devices (default 10000), from the bridge's start
//     until every discovery config and every device state is at the subscriber, and the
//     bridge's peak RSS (VmHWM) by then;
//  2. events: EVENTS property changes (default 1000000) from the simulator's flood, until
//     every event's value is at the subscriber, with the bridge's RSS each second; then
//     the same flood through the pipeline a user would write instead,
//     `zelo-api subscribe --events property | mosquitto_pub -l -t zelo/events`, in the
//     same run. Rates and CPU (user + system) are per message the subscriber receives:
//     the broker's work is per message, and the bridge sends a light's change twice (its
//     state and its light form);
//  3. idle: the CPU of a bridge over an account of 1000 devices with no events, over
//     IDLE_SECONDS (default 20, 0 skips it) once its start-up is done, as a share of one
//     core; then the same for the pipeline.
// The number of configs a device gets is taken from a first run of the bridge over an
// account of one device of each kind, under other topics.
// Usage: mqtt_bridge_bench [DEVICES] [EVENTS] [IDLE_SECONDS]
// The programs run are the ones built beside it, or those named by ZELO_BENCH_MQTT,
// ZELO_BENCH_SIM and ZELO_BENCH_API (paths), e.g. to measure another build.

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
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_request.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace testing = zelo::testing;

constexpr int kFloodChunk = 100000;
constexpr int kIdleDevices = 1000;

// The property the simulator's flood changes on device n (its id ends in -n), made from the
// fixture's device (n - 1) % 4: a light, a plug, a sensor and a camera. It is the first
// integer property, or "flood" where there is none.
constexpr std::array<std::string_view, 4> kFloodCodes = {"bright_value", "countdown_1", "va_temperature", "flood"};

// The program at the path in environment variable `name`, or `built`.
std::string program(const char* name, const char* built) {
  const char* path = std::getenv(name);
  return path != nullptr && *path != '\0' ? path : built;
}
std::string mqtt_binary() { return program("ZELO_BENCH_MQTT", ZELO_MQTT_BINARY); }
std::string sim_binary() { return program("ZELO_BENCH_SIM", testing::sim_path()); }
std::string api_binary() { return program("ZELO_BENCH_API", testing::program_path()); }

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

// CPU microseconds per message spent by `pid` since `from` (its cpu_seconds then).
double cpu_us_per_message(pid_t pid, double from, long messages) {
  return (cpu_seconds(pid) - from) * 1e6 / static_cast<double>(std::max(messages, 1L));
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
        sim_binary(),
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

// A subscriber to '#' that counts distinct discovery configs and device states under the
// given roots, and, from the last expect_flood() on, every message it receives and the
// flood's values among them: on the device state topics (<base>/<id>) or, for the
// pipeline, on <base>/events. It keeps each device's flood property from its latest
// state, as the bridge sends no state for an event that leaves the value as it was.
class Counter {
 public:
  enum class Values { States, Events };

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

  // Starts counting anew for a flood of `events` over `devices` devices, given in
  // requests of kFloodChunk: event i of a request gives device i % devices the value i.
  // On the state topics a value is expected only where it changes the device's state.
  void expect_flood(long events, int devices, Values where) {
    std::lock_guard lock(mutex_);
    devices_ = devices;
    where_ = where;
    values_.assign(static_cast<std::size_t>(std::min<long>(events, kFloodChunk)), 0);
    expected_.assign(values_.size(), 0);
    std::unordered_map<long, long> value = flood_property_;
    long changes = 0;
    for (long left = events; left > 0; left -= kFloodChunk) {
      for (long i = 0; i < std::min<long>(left, kFloodChunk); ++i) {
        auto [at, added] = value.try_emplace(i % devices + 1, -1);
        if (where == Values::States && !added && at->second == i) continue;
        at->second = i;
        ++expected_[static_cast<std::size_t>(i)];
        ++changes;
      }
    }
    events_ = changes;
    unchanged_ = events - changes;
    hits_ = 0;
    messages_ = 0;
    strays_ = 0;
  }
  // Every message since expect_flood().
  long messages() const { return messages_; }
  bool all_values() const { return hits_ >= events_; }
  // Events of the flood that left the device's state as it was.
  long unchanged() const { return unchanged_; }
  // Flood events whose value has not reached the subscriber, and arrivals beyond one per
  // event or of values no event gave the device.
  std::pair<long, long> missing_and_extra() {
    std::lock_guard lock(mutex_);
    long missing = 0;
    long extra = strays_;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const long diff = static_cast<long>(expected_[i]) - static_cast<long>(values_[i]);
      (diff > 0 ? missing : extra) += diff > 0 ? diff : -diff;
    }
    return {missing, extra};
  }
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
      // <prefix>/<component>/<node>/<object>/config, the object being <id>_<code>; the
      // simulator's ids hold no '_'. The bridge's own device is no device of the account.
      std::string_view rest = std::string_view(topic).substr(discovery_.size());
      rest.remove_prefix(rest.find('/') + 1);  // the component
      rest.remove_prefix(rest.find('/') + 1);  // the node
      const std::string id(rest.substr(0, rest.find('_')));
      if (id != "bridge") ++out[id];
    }
    return out;
  }

 private:
  // The integer after `"key":` in a compact JSON payload, or -1.
  static long field(std::string_view payload, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\":";
    const auto at = payload.find(quoted);
    if (at == std::string_view::npos) return -1;
    long value = -1;
    const char* begin = payload.data() + at + quoted.size();
    std::from_chars(begin, payload.data() + payload.size(), value);
    return value;
  }
  // The device's number n from its id <fixture id>-<n>, or 0.
  static long device_number(std::string_view id) {
    long n = 0;
    const auto dash = id.rfind('-');
    if (dash != std::string_view::npos) std::from_chars(id.data() + dash + 1, id.data() + id.size(), n);
    return n;
  }

  // Counts a flood value that device `n` took (mutex_ held).
  void tally(long n, long value) {
    if (n < 1 || value < 0 || value >= static_cast<long>(values_.size()) || value % devices_ != n - 1) {
      ++strays_;
      return;
    }
    ++values_[static_cast<std::size_t>(value)];
    ++hits_;
  }

  void seen(const mosquitto_message* m) {
    const std::string_view topic(m->topic);
    const std::string_view payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    ++messages_;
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
    if (!events) {
      states_.emplace(level);
      if (const long n = device_number(level); n >= 1) {
        flood_property_[n] = field(payload, kFloodCodes[static_cast<std::size_t>(n - 1) % kFloodCodes.size()]);
      }
    }
    if (values_.empty()) return;
    if (events && where_ == Values::Events) {
      const auto id_at = payload.find("\"device_id\":\"");
      if (id_at == std::string_view::npos) return;
      const std::string_view id = payload.substr(id_at + 13, payload.find('"', id_at + 13) - id_at - 13);
      tally(device_number(id), field(payload, "value"));
    } else if (!events && where_ == Values::States) {
      const long n = device_number(level);
      if (n >= 1) tally(n, field(payload, kFloodCodes[static_cast<std::size_t>(n - 1) % kFloodCodes.size()]));
    }
  }

  const std::string discovery_;
  const std::string base_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> subscribed_ = false;
  std::mutex mutex_;
  std::unordered_set<std::string> configs_;
  std::unordered_set<std::string> states_;
  Values where_ = Values::States;
  long devices_ = 1;
  std::vector<std::uint16_t> values_;
  std::vector<std::uint16_t> expected_;
  std::unordered_map<long, long> flood_property_;
  long strays_ = 0;
  long unchanged_ = 0;
  std::atomic<long> events_ = 0;
  std::atomic<long> hits_ = 0;
  std::atomic<long> messages_ = 0;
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
  return std::make_unique<testing::RunningProgram>(mqtt_binary(), args, sim.env);
}

int stop(testing::RunningProgram& p) {
  p.signal(SIGTERM);
  const testing::ProgramResult r = p.finish(30s);
  if (!r.err.empty()) std::fprintf(stderr, "%s", r.err.c_str());
  return r.exit_code;
}

// `zelo-api subscribe --events property | mosquitto_pub -l -t zelo/events`, its two
// programs joined by a FIFO so that each can be stopped by its own pid.
struct Pipeline {
  std::unique_ptr<testing::RunningProgram> publisher;
  std::unique_ptr<testing::RunningProgram> subscriber;

  Pipeline(const Broker& broker, const Sim& sim) {
    const std::string fifo = (broker.dir / "pipe").string();
    std::filesystem::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    publisher = std::make_unique<testing::RunningProgram>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec mosquitto_pub -p " + std::to_string(broker.port) + " -l -t zelo/events < " + fifo},
        std::map<std::string, std::string>{});
    testing::ChildStreams to_fifo;
    to_fifo.stdout_file = fifo;
    subscriber = std::make_unique<testing::RunningProgram>(
        api_binary(), std::vector<std::string>{"subscribe", "--events", "property"}, sim.env, to_fifo);
  }
  ~Pipeline() {
    subscriber->interrupt();
    subscriber->finish(10s);
    publisher->finish(10s);
  }
};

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

long expected_configs(const std::vector<int>& per_kind, int devices) {
  long configs = 0;
  for (int n = 1; n <= devices; ++n) configs += per_kind[static_cast<std::size_t>(n - 1) % per_kind.size()];
  return configs;
}

// Waits until every state and config of `devices` devices is at the subscriber.
bool started(Counter& counter, int devices, long configs, std::chrono::milliseconds timeout) {
  return poll_until(
      [&] {
        return counter.states() == static_cast<std::size_t>(devices) && counter.configs() >= static_cast<std::size_t>(configs);
      },
      timeout);
}

// Waits for the flood's values at the subscriber while messages keep coming. Empty when
// every value arrived, once; otherwise what went wrong.
std::string flood_arrived(Counter& counter, long events) {
  const bool done = poll_while_moving([&] { return counter.all_values(); }, [&] { return counter.messages(); }, 20s);
  const auto [missing, extra] = counter.missing_and_extra();
  if (done && missing == 0 && extra == 0) return "";
  return " (" + std::to_string(missing) + " of " + std::to_string(events - counter.unchanged()) +
         " values not at the subscriber, " + std::to_string(extra) + " arrivals beyond one per change)";
}

// Parts 1 and 2; returns whether all was seen.
bool startup_and_events(const Broker& broker, const std::vector<int>& per_kind, int devices, long events) {
  const long configs = expected_configs(per_kind, devices);
  Sim sim(devices);
  Counter counter(broker.port, "homeassistant", "zelo");

  // 1. Start-up.
  const auto t0 = Clock::now();
  auto bridge = start_bridge(broker, sim);
  RssSampler rss(bridge->pid());
  const bool complete = started(counter, devices, configs, 120s);
  const double startup = seconds_since(t0);
  const long startup_peak = status_kib(bridge->pid(), "VmHWM:");
  std::printf("start-up, %d devices: %zu of %ld configs and %zu of %d states in %.2f s; bridge peak RSS %.1f MiB\n",
              devices, counter.configs(), configs, counter.states(), devices, startup, mib(startup_peak));
  if (!complete) std::printf("  (incomplete after 120 s)\n");
  std::fflush(stdout);

  // 2. Events through the bridge.
  if (!sim.wait_for_clients(1)) throw std::runtime_error("the bridge did not reach the message service");
  counter.expect_flood(events, devices, Counter::Values::States);
  const double flood_from = rss.now();
  const pid_t broker_pid = broker.process->pid();
  const double bridge_cpu0 = cpu_seconds(bridge->pid());
  double broker_cpu0 = cpu_seconds(broker_pid);
  const auto t1 = Clock::now();
  sim.flood(events);
  const std::string bridge_fault = flood_arrived(counter, events);
  const double bridge_time = seconds_since(t1);
  const long bridge_messages = counter.messages();
  const double bridge_cpu = cpu_us_per_message(bridge->pid(), bridge_cpu0, bridge_messages);
  double broker_cpu = cpu_us_per_message(broker_pid, broker_cpu0, bridge_messages);
  const long peak = status_kib(bridge->pid(), "VmHWM:");
  const std::string rss_each_second = rss.each_second(flood_from);
  const double bridge_rate = static_cast<double>(bridge_messages) / bridge_time;
  std::printf("%ld events through the bridge: %ld messages (%.2f per event; %ld events left a state as it was) in %.2f s: "
              "%.0f messages/s (%.0f events/s)%s\n",
              events, bridge_messages, static_cast<double>(bridge_messages) / static_cast<double>(events),
              counter.unchanged(), bridge_time, bridge_rate, static_cast<double>(events) / bridge_time,
              bridge_fault.c_str());
  std::printf("  bridge RSS each second (MiB): %s\n  bridge peak RSS %.1f MiB\n", rss_each_second.c_str(), mib(peak));
  std::printf("  CPU per message: bridge %.2f us, broker %.2f us\n", bridge_cpu, broker_cpu);
  std::fflush(stdout);
  stop(*bridge);
  sim.wait_for_clients(0);

  // The same events through the pipeline, on one topic.
  Pipeline pipeline(broker, sim);
  if (!sim.wait_for_clients(1)) throw std::runtime_error("the pipeline did not reach the message service");
  counter.expect_flood(events, devices, Counter::Values::Events);
  const double subscriber_cpu0 = cpu_seconds(pipeline.subscriber->pid());
  const double publisher_cpu0 = cpu_seconds(pipeline.publisher->pid());
  broker_cpu0 = cpu_seconds(broker_pid);
  const auto t2 = Clock::now();
  sim.flood(events);
  const std::string pipe_fault = flood_arrived(counter, events);
  const double pipe_time = seconds_since(t2);
  const long pipe_messages = counter.messages();
  const double subscriber_cpu = cpu_us_per_message(pipeline.subscriber->pid(), subscriber_cpu0, pipe_messages);
  const double publisher_cpu = cpu_us_per_message(pipeline.publisher->pid(), publisher_cpu0, pipe_messages);
  broker_cpu = cpu_us_per_message(broker_pid, broker_cpu0, pipe_messages);
  const double pipe_rate = static_cast<double>(pipe_messages) / pipe_time;
  std::printf("%ld events through the pipeline: %ld messages in %.2f s: %.0f messages/s (%.0f events/s)%s\n", events,
              pipe_messages, pipe_time, pipe_rate, static_cast<double>(events) / pipe_time,
              pipe_fault.c_str());
  std::printf("  CPU per message: zelo-api %.2f us + mosquitto_pub %.2f us = %.2f us, broker %.2f us\n", subscriber_cpu,
              publisher_cpu, subscriber_cpu + publisher_cpu, broker_cpu);
  std::printf("bridge/pipeline per message: rate %.2fx, CPU %.2fx\n", bridge_rate / pipe_rate,
              bridge_cpu / (subscriber_cpu + publisher_cpu));
  std::fflush(stdout);
  return complete && bridge_fault.empty() && pipe_fault.empty();
}

// CPU of each pid over `seconds` of wall time, as a share of one core.
std::vector<double> idle_share(const std::vector<pid_t>& pids, int seconds) {
  std::vector<double> before;
  for (pid_t pid : pids) before.push_back(cpu_seconds(pid));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = seconds_since(t0);
  std::vector<double> share;
  for (std::size_t i = 0; i < pids.size(); ++i) share.push_back((cpu_seconds(pids[i]) - before[i]) / wall * 100.0);
  return share;
}

// 3. Idle: no events, the simulator's ticks off; returns whether the bridge started.
bool idle(const std::vector<int>& per_kind, int seconds) {
  constexpr auto settle = 2s;
  Broker broker;
  Sim sim(kIdleDevices);
  Counter counter(broker.port, "homeassistant", "zelo");
  auto bridge = start_bridge(broker, sim);
  const bool complete = started(counter, kIdleDevices, expected_configs(per_kind, kIdleDevices), 60s) &&
                        sim.wait_for_clients(1);
  std::this_thread::sleep_for(settle);
  counter.expect_flood(0, kIdleDevices, Counter::Values::States);
  const pid_t broker_pid = broker.process->pid();
  auto share = idle_share({bridge->pid(), broker_pid, sim.process->pid()}, seconds);
  std::printf("idle, %d devices, no events, %d s after start-up: bridge %.2f%% of a core (%.3f s CPU), broker %.2f%%, "
              "simulator %.2f%%; %ld messages%s\n",
              kIdleDevices, seconds, share[0], share[0] * seconds / 100.0, share[1], share[2], counter.messages(),
              complete ? "" : " (start-up incomplete)");
  std::fflush(stdout);
  stop(*bridge);
  sim.wait_for_clients(0);

  Pipeline pipeline(broker, sim);
  if (!sim.wait_for_clients(1)) throw std::runtime_error("the pipeline did not reach the message service");
  std::this_thread::sleep_for(settle);
  counter.expect_flood(0, kIdleDevices, Counter::Values::Events);
  share = idle_share({pipeline.subscriber->pid(), pipeline.publisher->pid(), broker_pid, sim.process->pid()}, seconds);
  std::printf("  pipeline, same: zelo-api %.2f%% + mosquitto_pub %.2f%% of a core, broker %.2f%%, simulator %.2f%%; "
              "%ld messages\n",
              share[0], share[1], share[2], share[3], counter.messages());
  std::fflush(stdout);
  return complete;
}

int run(int devices, long events, int idle_seconds) {
  mosquitto_lib_init();
  std::printf("programs: %s, %s, %s\n", mqtt_binary().c_str(), sim_binary().c_str(), api_binary().c_str());
  std::vector<int> per_kind;
  bool ok = true;
  {
    Broker broker;
    per_kind = configs_per_kind(broker);
    ok = startup_and_events(broker, per_kind, devices, events);
  }
  if (idle_seconds > 0) ok = idle(per_kind, idle_seconds) && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int devices = argc > 1 ? std::atoi(argv[1]) : 10000;
  const long events = argc > 2 ? std::atol(argv[2]) : 1000000;
  const int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 20;
  if (devices < 4 || events < 1 || idle_seconds < 0) {
    std::fprintf(stderr, "usage: mqtt_bridge_bench [DEVICES>=4] [EVENTS>=1] [IDLE_SECONDS>=0]\n");
    return 2;
  }
  try {
    return run(devices, events, idle_seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mqtt_bridge_bench: %s\n", e.what());
    return 1;
  }
}
