#include "zelo/mq/event_channel.hpp"

#include "channel_access.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

namespace zelo::mq {

namespace detail {

constexpr std::size_t kCompactAfter = 256;
// A buffer grown past this many events by a burst is released when it next carries
// at most a quarter of that (the burst is over); smaller ones are kept for reuse.
constexpr std::size_t kRetainedCapacity = 4096;

namespace {

int make_eventfd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

// Async-signal-safe: write(2) only, errno kept.
void signal_eventfd(int fd) noexcept {
  const int saved = errno;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  errno = saved;
}

void drain_eventfd(int fd) noexcept {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

bool oversized(const std::vector<MqEvent>& buffer) {
  return buffer.capacity() > kRetainedCapacity && buffer.size() <= kRetainedCapacity / 4;
}

}  // namespace

struct ChannelState {
  explicit ChannelState(std::size_t capacity_) : capacity(capacity_) {
    try {
      notify_fd = make_eventfd();
      wake_fd = make_eventfd();
      room_fd = make_eventfd();
    } catch (...) {
      close_descriptors();
      throw;
    }
  }
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;
  ~ChannelState() { close_descriptors(); }

  void close_descriptors() noexcept {
    for (int fd : {notify_fd, wake_fd, room_fd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::mutex mutex;
  // Queued events are queue[taken...]; those before `taken` went out through recv.
  std::vector<MqEvent> queue;
  std::size_t taken = 0;
  // Events taken since the channel began, and the connection marks not yet reported,
  // each as the number of events queued before it since the channel began.
  std::uint64_t taken_total = 0;
  std::deque<std::uint64_t> marks;
  std::size_t senders = 1;
  const std::size_t capacity;
  bool receiver_alive = true;
  bool waiting = false;  // the receiver sleeps on notify_fd and nobody has signalled it yet
  bool room_waiting = false;  // a sender waits on room_fd for room and nobody has signalled it yet
  // Set by wake() before it signals wake_fd; never under the lock, so a signal handler
  // that interrupts a holder of the lock can still set it.
  std::atomic<bool> woken{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  int notify_fd = -1;  // signalled by the first change while the receiver sleeps, and by every wake()
  int wake_fd = -1;    // signalled by every wake()
  int room_fd = -1;    // signalled once room frees up (or the receiver goes) while a sender waits
  std::optional<StreamEnd> end;  // why the connection task ended, once it has

  // Runs `change` under the lock. When it reports a change (a push, the end), a
  // receiver that sleeps is signalled after unlocking; only the first change while
  // it sleeps signals it.
  template <class Change>
  bool update(Change change) {
    bool signal = false;
    {
      std::lock_guard lock(mutex);
      if (!change()) return false;
      signal = std::exchange(waiting, false);
    }
    if (signal) signal_eventfd(notify_fd);
    return true;
  }

  bool has_events() const { return taken < queue.size(); }
  std::size_t queued() const { return queue.size() - taken; }
  // Every event before the first mark has been taken.
  bool mark_due() const { return !marks.empty() && marks.front() == taken_total; }
  // The events that may go out in one batch: those before the next mark.
  std::size_t takeable() const {
    return marks.empty() ? queued() : static_cast<std::size_t>(std::min<std::uint64_t>(queued(), marks.front() - taken_total));
  }

  bool take_wake() {
    if (!woken.exchange(false)) return false;
    drain_eventfd(wake_fd);
    return true;
  }

  // With the lock held: what the receiver is to report now, consuming a wake or a
  // connection mark; nothing while the channel is open and nothing is queued. Event
  // means "queued".
  std::optional<RecvStatus> look_locked() {
    if (take_wake()) return RecvStatus::Woken;
    if (mark_due()) {
      marks.pop_front();
      return RecvStatus::Connected;
    }
    if (has_events()) return RecvStatus::Event;
    if (senders == 0) return RecvStatus::Closed;
    return std::nullopt;
  }

  // With the lock held: waits until an event is queued, a wake arrives (consumed
  // here), the last sender is gone or the deadline passes. Event means "queued".
  RecvStatus wait_locked(std::unique_lock<std::mutex>& lock,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      if (std::optional<RecvStatus> status = look_locked()) return *status;
      waiting = true;
      lock.unlock();
      const bool timed_out = !sleep(deadline);
      lock.lock();
      waiting = false;  // also after a time-out or a spurious wake-up
      if (timed_out && !woken.load() && !has_events() && marks.empty() && senders != 0) return RecvStatus::TimedOut;
    }
  }

  // With the lock held and nothing to report: resets notify_fd and arms it for the
  // next change, as a sleeping receiver does; Woken when a wake landed meanwhile (its
  // flag is set before it signals, so one whose signal was reset here shows in it).
  RecvStatus arm_locked() {
    drain_eventfd(notify_fd);
    if (take_wake()) return RecvStatus::Woken;
    waiting = true;
    return RecvStatus::TimedOut;
  }

  // With the lock held, after a take: true when a sender waiting for room is to be
  // signalled (after unlocking).
  bool room_freed_locked() {
    if (!room_waiting || queued() >= capacity) return false;
    room_waiting = false;
    return true;
  }

  // With the lock held and status Event: moves the events up to the next mark into
  // `batch`, which the caller has cleared.
  void take_batch_locked(std::vector<MqEvent>& batch) {
    const std::size_t count = takeable();
    taken_total += count;
    if (count < queued()) {  // up to a connection mark; the rest stays
      auto first = queue.begin() + static_cast<std::ptrdiff_t>(taken);
      batch.assign(std::make_move_iterator(first), std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
      taken += count;
    } else if (taken == 0) {
      batch.swap(queue);  // the two buffers take turns, so neither is reallocated
    } else {
      batch.assign(std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(taken)),
                   std::make_move_iterator(queue.end()));
      queue.clear();
      taken = 0;
    }
  }

  // Without the lock: sleeps until notify_fd is signalled (by a change or a wake) or
  // the deadline passes (false). A signalled notify_fd is reset here.
  bool sleep(std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd fd{.fd = notify_fd, .events = POLLIN, .revents = 0};
    for (;;) {
      timespec timeout{};
      timespec* limit = nullptr;
      if (deadline) {
        auto left = *deadline - std::chrono::steady_clock::now();
        if (left < left.zero()) left = left.zero();
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout = {.tv_sec = static_cast<time_t>(ns / 1'000'000'000), .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
        limit = &timeout;
      }
      int n = ::ppoll(&fd, 1, limit, nullptr);
      if (n > 0) {
        drain_eventfd(notify_fd);
        return true;
      }
      if (n == 0) return false;
      // EINTR: a signal; its handler may have woken us, which notify_fd shows.
    }
  }

  void wake() noexcept {
    woken.store(true);
    signal_eventfd(wake_fd);
    signal_eventfd(notify_fd);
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

bool EventSender::mark_connected() {
  if (!state_) return false;
  return state_->update([&] {
    if (!state_->receiver_alive) return false;
    state_->marks.push_back(state_->taken_total + state_->queued());
    return true;
  });
}

bool EventSender::has_room() const {
  if (!state_ || state_->capacity == 0) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive || state_->queue.size() - state_->taken < state_->capacity;
}

// ---- waker ----

void EventWaker::wake() const noexcept {
  if (state_) state_->wake();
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
  bool room_freed = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->taken = 0;
    state_->marks.clear();
    dropped.swap(state_->queue);
    room_freed = std::exchange(state_->room_waiting, false);
  }
  if (room_freed) detail::signal_eventfd(state_->room_fd);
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
  ++s.taken_total;
  if (!s.has_events()) {
    s.queue.clear();
    s.taken = 0;
    if (s.queue.capacity() > detail::kRetainedCapacity) std::vector<MqEvent>().swap(s.queue);
  } else if (s.taken >= detail::kCompactAfter && s.taken * 2 >= s.queue.size()) {
    // A queue that never empties drops its taken front now and then (amortised O(1)).
    s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(s.taken));
    s.taken = 0;
  }
  const bool room_freed = s.room_freed_locked();
  lock.unlock();
  if (room_freed) detail::signal_eventfd(s.room_fd);
  return r;
}

RecvStatus EventReceiver::recv_batch(std::vector<MqEvent>& batch) { return take_batch(batch, true); }

RecvStatus EventReceiver::try_recv_batch(std::vector<MqEvent>& batch) { return take_batch(batch, false); }

RecvStatus EventReceiver::take_batch(std::vector<MqEvent>& batch, bool wait) {
  batch.clear();  // the previous batch is freed before the lock is taken
  if (!state_) return RecvStatus::Closed;
  detail::ChannelState& s = *state_;
  std::unique_lock lock(s.mutex);
  const std::optional<RecvStatus> status = wait ? std::optional(s.wait_locked(lock, std::nullopt)) : s.look_locked();
  if (!status) return s.arm_locked();  // only when not waiting
  if (*status != RecvStatus::Event) return *status;
  s.take_batch_locked(batch);
  const bool room_freed = s.room_freed_locked();
  lock.unlock();
  if (room_freed) detail::signal_eventfd(s.room_fd);
  if (detail::oversized(batch)) batch.shrink_to_fit();
  return RecvStatus::Event;
}

void EventReceiver::wake() const noexcept {
  if (state_) state_->wake();
}

EventWaker EventReceiver::waker() const { return EventWaker(state_); }

bool EventReceiver::wake_pending() const { return state_ && state_->woken.load(); }

bool EventReceiver::wake_pending_when_readable() const {
  if (!state_) return false;
  if (state_->woken.load()) return true;
  // A readiness left by a wake already reported goes; a wake landing meanwhile shows
  // in the flag, which wake() sets before it signals.
  detail::drain_eventfd(state_->wake_fd);
  return state_->woken.load();
}

int EventReceiver::wake_descriptor() const { return state_ ? state_->wake_fd : -1; }

int EventReceiver::notify_descriptor() const { return state_ ? state_->notify_fd : -1; }

std::optional<StreamEnd> EventReceiver::end() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->end;
}

// ---- the library's own view ----

bool detail::ChannelAccess::watch_for_room(const EventSender& sender) {
  ChannelState* s = sender.state_.get();
  if (s == nullptr || s->capacity == 0) return false;
  std::lock_guard lock(s->mutex);
  if (!s->receiver_alive || s->queued() < s->capacity) return false;
  s->room_waiting = true;
  return true;
}

int detail::ChannelAccess::room_descriptor(const EventSender& sender) {
  return sender.state_ ? sender.state_->room_fd : -1;
}

std::weak_ptr<detail::ChannelState> detail::ChannelAccess::channel(const EventSender& sender) { return sender.state_; }

void detail::ChannelAccess::end_room_wait(const std::weak_ptr<ChannelState>& channel) noexcept {
  const std::shared_ptr<ChannelState> s = channel.lock();
  if (!s) return;
  bool watched = false;
  {
    std::lock_guard lock(s->mutex);
    watched = std::exchange(s->room_waiting, false);
  }
  if (watched) signal_eventfd(s->room_fd);
}

void detail::ChannelAccess::set_end(const EventSender& sender, StreamEnd end) {
  ChannelState* s = sender.state_.get();
  if (s == nullptr) return;
  std::lock_guard lock(s->mutex);
  if (!s->end) s->end = std::move(end);
}

std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState>(capacity);
  return {EventSender(state), EventReceiver(state)};
}

}  // namespace zelo::mq
