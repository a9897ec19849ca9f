#pragma once
// What reaches the bridge's loop from the other threads (the MQTT client's, the event
// stream's, the signal watcher's, commands', snapshots), in arrival order.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_request.hpp"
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
struct EventStreamConnected {};  // each connection, the first included
struct EventStreamEnded {};
struct CommandDone {
  CommandOutcome outcome;
};
struct SnapshotDone {
  std::string device_id;
  openapi::Result<std::string> url;
};
struct StopRequested {
  int signal = 0;
};

using InboxItem = std::variant<BrokerUp, BrokerDown, MqttMessage, EventBatch, EventStreamConnected, EventStreamEnded,
                               CommandDone, SnapshotDone, StopRequested>;

class Inbox {
 public:
  void push(InboxItem item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  // As push, after waiting while `limit` events or more wait here: a flood then waits in
  // the event stream's bounded channel and the socket. Nothing waits once closed.
  void push_events(EventBatch batch, std::size_t limit) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return waiting_events_ < limit || closed_; });
      if (closed_) return;
      waiting_events_ += batch.events.size();
      items_.push_back(std::move(batch));
    }
    ready_.notify_one();
  }

  // Ends the waits of push_events; what it would push is dropped.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    room_.notify_all();
  }

  // The next item, or nothing once `deadline` has passed.
  std::optional<InboxItem> pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !items_.empty(); })) return std::nullopt;
    InboxItem item = std::move(items_.front());
    items_.pop_front();
    if (const auto* batch = std::get_if<EventBatch>(&item)) {
      waiting_events_ -= std::min(waiting_events_, batch->events.size());
      lock.unlock();
      room_.notify_one();
    }
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<InboxItem> items_;
  std::size_t waiting_events_ = 0;
  bool closed_ = false;
};

}  // namespace zelo::mqtt
