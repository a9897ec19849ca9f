/*
 * Keeps unsent messages in a deque in push order, with a running total of topic plus payload bytes
 * and a map from each Latest topic to the sequence number of its newest unsent entry. A sequence
 * number minus first_seq_ is that entry's index in the deque, which is why pop and clear advance
 * first_seq_.
 */
#include "outbox.hpp"

namespace zelo::mqtt {

bool Outbox::push(OutgoingMessage message, Delivery delivery) {
  const bool full = bytes_ + cost(message) > max_bytes_;
  if (delivery == Delivery::Every) {
    if (full) {
      ++dropped_;
      return false;
    }
    bytes_ += cost(message);
    entries_.push_back({std::move(message), false});
    return true;
  }
  auto queued = latest_.find(message.topic);
  // Past the bound a Latest message overwrites its topic's newest unsent entry in place, in that
  // older slot. With no such entry it falls through and is appended, so bytes_ may then exceed
  // max_bytes_.
  if (full && queued != latest_.end()) {
    Entry& entry = entries_[static_cast<std::size_t>(queued->second - first_seq_)];
    bytes_ = bytes_ - entry.message.payload.size() + message.payload.size();
    entry.message = std::move(message);
    return true;
  }
  const std::uint64_t seq = first_seq_ + entries_.size();
  // An older entry of the same topic keeps its slot; the map now points at the new one.
  if (queued != latest_.end()) {
    queued->second = seq;
  } else {
    latest_.emplace(message.topic, seq);
  }
  bytes_ += cost(message);
  entries_.push_back({std::move(message), true});
  return true;
}

std::optional<OutgoingMessage> Outbox::pop() {
  if (entries_.empty()) return std::nullopt;
  Entry entry = std::move(entries_.front());
  entries_.pop_front();
  if (entry.latest) {
    auto it = latest_.find(entry.message.topic);
    // Erased only when the map still points at this entry; popping an older duplicate leaves the
    // newer entry's mapping in place.
    if (it != latest_.end() && it->second == first_seq_) latest_.erase(it);
  }
  ++first_seq_;
  bytes_ -= cost(entry.message);
  return std::move(entry.message);
}

void Outbox::clear() {
  // Sequence numbers keep rising across a clear, so any left in a copy stay distinct from new
  // ones.
  first_seq_ += entries_.size();
  entries_.clear();
  latest_.clear();
  bytes_ = 0;
}

}  // namespace zelo::mqtt
