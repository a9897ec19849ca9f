#include "zelo/mq/event_channel.hpp"

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <utility>

namespace zelo::mq {

namespace detail {

constexpr std::size_t kCompactAfter = 256;

struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  // Queued events are queue[taken...]; those before `taken` went out through recv.
  std::vector<MqEvent> queue;
  std::size_t taken = 0;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool woken = false;
  bool waiting = false;  // the receiver sleeps on `ready` and nobody has signalled it yet

  // Runs `change` under the lock. When it reports a change (a push, a wake, the
  // end), a receiver that sleeps is signalled, after unlocking so that it does not
  // wake into a held lock; only the first change while it sleeps signals it.
  template <class Change>
  bool update(Change change) {
    bool signal = false;
    {
      std::lock_guard lock(mutex);
      if (!change()) return false;
      signal = std::exchange(waiting, false);
    }
    if (signal) ready.notify_one();
    return true;
  }

  bool has_events() const { return taken < queue.size(); }

  // With the lock held: waits until an event is queued, a wake arrives (consumed
  // here), the last sender is gone or the deadline passes. Event means "queued".
  RecvStatus wait_locked(std::unique_lock<std::mutex>& lock,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      if (woken) {
        woken = false;
        return RecvStatus::Woken;
      }
      if (has_events()) return RecvStatus::Event;
      if (senders == 0) return RecvStatus::Closed;
      waiting = true;
      bool timed_out = false;
      if (deadline) {
        timed_out = ready.wait_until(lock, *deadline) == std::cv_status::timeout;
      } else {
        ready.wait(lock);
      }
      waiting = false;  // also after a timeout or a spurious wake-up
      if (timed_out && !woken && !has_events() && senders != 0) return RecvStatus::TimedOut;
    }
  }
};

}  // namespace detail

// ---- sender ----

EventSender::EventSender(std::shared_ptr<detail::ChannelState> state) noexcept : state_(std::move(state)) {}

EventSender::EventSender(const EventSender& other) noexcept : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

EventSender::EventSender(EventSender&& other) noexcept : state_(std::move(other.state_)) {}

EventSender& EventSender::operator=(EventSender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

EventSender::~EventSender() {
  if (!state_) return;
  state_->update([&] { return --state_->senders == 0; });
}

bool EventSender::push(MqEvent event) {
  if (!state_) return false;
  return state_->update([&] {
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(event));
    return true;
  });
}

bool EventSender::push_all(std::vector<MqEvent>& events) {
  if (!state_) {
    events.clear();
    return false;
  }
  bool pushed = state_->update([&] {
    if (!state_->receiver_alive || events.empty()) return false;
    if (state_->queue.empty()) {
      state_->queue.swap(events);  // the buffers take turns, so neither is reallocated
    } else {
      state_->queue.insert(state_->queue.end(), std::make_move_iterator(events.begin()),
                           std::make_move_iterator(events.end()));
    }
    return true;
  });
  bool alive = pushed || events.empty();
  events.clear();
  return alive;
}

// ---- waker ----

void EventWaker::wake() const {
  if (!state_) return;
  state_->update([&] {
    state_->woken = true;
    return true;
  });
}

// ---- receiver ----

EventReceiver::EventReceiver(std::shared_ptr<detail::ChannelState> state) noexcept : state_(std::move(state)) {}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept : state_(std::move(other.state_)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    EventReceiver old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

EventReceiver::~EventReceiver() {
  if (!state_) return;
  std::vector<MqEvent> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->taken = 0;
    dropped.swap(state_->queue);
  }
}  // queued events are freed outside the lock

Received EventReceiver::recv() { return recv_until(std::nullopt); }

Received EventReceiver::recv_for(std::chrono::steady_clock::duration timeout) {
  return recv_until(std::chrono::steady_clock::now() + timeout);
}

Received EventReceiver::recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!state_) return {RecvStatus::Closed, std::nullopt};
  detail::ChannelState& s = *state_;
  std::unique_lock lock(s.mutex);
  RecvStatus status = s.wait_locked(lock, deadline);
  if (status != RecvStatus::Event) return {status, std::nullopt};
  Received r{RecvStatus::Event, std::move(s.queue[s.taken++])};
  if (!s.has_events()) {
    s.queue.clear();
    s.taken = 0;
  } else if (s.taken >= detail::kCompactAfter && s.taken * 2 >= s.queue.size()) {
    // A queue that never empties drops its taken front now and then (amortised O(1)).
    s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(s.taken));
    s.taken = 0;
  }
  return r;
}

RecvStatus EventReceiver::recv_batch(std::vector<MqEvent>& batch) {
  batch.clear();  // the previous batch is freed before the lock is taken
  if (!state_) return RecvStatus::Closed;
  detail::ChannelState& s = *state_;
  std::unique_lock lock(s.mutex);
  RecvStatus status = s.wait_locked(lock, std::nullopt);
  if (status != RecvStatus::Event) return status;
  if (s.taken == 0) {
    batch.swap(s.queue);  // the two buffers take turns, so neither is reallocated
  } else {
    batch.assign(std::make_move_iterator(s.queue.begin() + static_cast<std::ptrdiff_t>(s.taken)),
                 std::make_move_iterator(s.queue.end()));
    s.queue.clear();
    s.taken = 0;
  }
  return RecvStatus::Event;
}

void EventReceiver::wake() const { waker().wake(); }

EventWaker EventReceiver::waker() const { return EventWaker(state_); }

bool EventReceiver::wake_pending() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->woken;
}

std::pair<EventSender, EventReceiver> make_event_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {EventSender(state), EventReceiver(state)};
}

}  // namespace zelo::mq
