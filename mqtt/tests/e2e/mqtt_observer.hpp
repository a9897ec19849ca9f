#pragma once
// A test subscriber on a broker: every message it receives, with its retain flag. And a
// publisher of bursts, for floods of commands.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace zelo::mqtt::e2e {

struct Seen {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class Observer {
 public:
  // Connects and subscribes to `pattern` (QoS 1); throws when that fails in time.
  Observer(int port, const std::string& pattern);
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  void publish(const std::string& topic, const std::string& payload, bool retain = false);
  // Waits until a message on `topic` satisfies `match` (any payload when absent).
  std::optional<Seen> wait_for(const std::string& topic, std::chrono::milliseconds timeout,
                               const std::function<bool(const std::string&)>& match = nullptr);
  std::vector<Seen> messages();
  // The messages received so far, forgotten here (for floods, which wait_for would scan
  // again and again).
  std::vector<Seen> take();
  void clear();

 private:
  static void on_message(mosquitto*, void* self, const mosquitto_message* m);
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  bool subscribed_ = false;
};

// Publishes `count` messages at QoS 0, the i-th being message(i) (topic and payload), on a
// connection of its own; returns once they and a clean disconnect are written to the
// broker. Throws when the broker cannot be reached.
void publish_burst(int port, std::size_t count,
                   const std::function<std::pair<std::string, std::string>(std::size_t)>& message);

}  // namespace zelo::mqtt::e2e
