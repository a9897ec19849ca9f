#pragma once
// Messages published but not yet handed to the MQTT library, in order, bounded in bytes.
// Under the bound every message is kept. Past it, a message that only has to carry the
// latest value of its topic (a retained state or config) replaces that topic's unsent
// one, or is kept beside the others when there is none (the cache it comes from is
// bounded by the account); any other message (an event, a command's result) is dropped
// and counted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace zelo::mqtt {

// What a newer message on the same topic may do to an unsent one.
enum class Delivery {
  Every,   // each message counts: never merged, dropped past the bound
  Latest,  // only the topic's latest value counts: merged past the bound, never dropped
};

struct OutgoingMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

class Outbox {
 public:
  explicit Outbox(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // False when the message was dropped.
  bool push(OutgoingMessage message, Delivery delivery);
  // The oldest message, taken out; nothing when empty.
  std::optional<OutgoingMessage> pop();
  void clear();

  bool empty() const { return size() == 0; }
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Messages dropped since the last call.
  std::uint64_t take_dropped() { return std::exchange(dropped_, 0); }

 private:
  struct Entry {
    OutgoingMessage message;
    bool latest = false;
  };
  static std::size_t cost(const OutgoingMessage& m) { return m.topic.size() + m.payload.size(); }

  std::size_t max_bytes_;
  std::deque<Entry> entries_;
  std::uint64_t first_seq_ = 0;    // sequence number of entries_.front()
  // The unsent Latest entry of each topic, by sequence number.
  std::unordered_map<std::string, std::uint64_t> latest_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace zelo::mqtt
