#pragma once
// What reaches the bridge's loop from the other threads (the MQTT client's, the event
// stream's, the signal watcher's, snapshots), in arrival order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mqtt_client.hpp"
#include "zelo/mq/event.hpp"
#include "zelo/openapi/error.hpp"

namespace zelo::mqtt {

struct BrokerUp {};
struct BrokerDown {
  std::string reason;
};
struct EventBatch {
  std::vector<mq::MqEvent> events;
};
struct EventStreamEnded {};
struct SnapshotDone {
  std::string device_id;
  openapi::Result<std::string> url;
};
struct StopRequested {
  int signal = 0;
};

using InboxItem = std::variant<BrokerUp, BrokerDown, MqttMessage, EventBatch, EventStreamEnded, SnapshotDone, StopRequested>;

class Inbox {
 public:
  void push(InboxItem item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  // The next item, or nothing once `deadline` has passed.
  std::optional<InboxItem> pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !items_.empty(); })) return std::nullopt;
    InboxItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<InboxItem> items_;
};

}  // namespace zelo::mqtt
