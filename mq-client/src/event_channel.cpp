#include "zelo/mq/event_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zelo::mq {

namespace detail {

struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<MqEvent> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool woken = false;
  bool waiting = false;  // the receiver sleeps on `ready`

  // Called with the lock held; wakes the receiver only when it sleeps.
  void notify_locked() {
    if (waiting) ready.notify_one();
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
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) state_->notify_locked();
}

bool EventSender::push(MqEvent event) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  state_->queue.push_back(std::move(event));
  state_->notify_locked();
  return true;
}

// ---- waker ----

void EventWaker::wake() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->woken = true;
  state_->notify_locked();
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
  std::deque<MqEvent> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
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
  for (;;) {
    if (s.woken) {
      s.woken = false;
      return {RecvStatus::Woken, std::nullopt};
    }
    if (!s.queue.empty()) {
      Received r{RecvStatus::Event, std::move(s.queue.front())};
      s.queue.pop_front();
      return r;
    }
    if (s.senders == 0) return {RecvStatus::Closed, std::nullopt};
    s.waiting = true;
    bool timed_out = false;
    if (deadline) {
      timed_out = s.ready.wait_until(lock, *deadline) == std::cv_status::timeout;
    } else {
      s.ready.wait(lock);
    }
    s.waiting = false;
    if (timed_out && !s.woken && s.queue.empty() && s.senders != 0) return {RecvStatus::TimedOut, std::nullopt};
  }
}

void EventReceiver::wake() const { waker().wake(); }

EventWaker EventReceiver::waker() const { return EventWaker(state_); }

std::pair<EventSender, EventReceiver> make_event_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {EventSender(state), EventReceiver(state)};
}

}  // namespace zelo::mq
