#pragma once
// A test subscriber on a broker: every message it receives, with its retain flag.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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
  void clear();

 private:
  static void on_message(mosquitto*, void* self, const mosquitto_message* m);
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  bool subscribed_ = false;
};

}  // namespace zelo::mqtt::e2e
