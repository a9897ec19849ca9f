#pragma once
// The event channel: a multi-producer, single-consumer queue of MqEvent.
// A push never waits for the consumer; it fails only once the receiver is gone. A
// channel made with a capacity reports when that many events wait (has_room), so a
// producer can hold back instead of letting the queue grow. The receiver waits
// without polling for the next event or the end of the channel, and another thread
// or a signal handler can wake that wait. A push signals the receiver only when it
// waits, and the receiver can take everything queued at once, so a busy stream
// costs no wake-up per event. A sender may also mark where a new connection began;
// the receiver meets the mark in its place among the events (RecvStatus::Connected).
// A consumer that must not block (an event loop) takes what is there with
// try_recv_batch and waits for notify_descriptor() in its own loop.
// Each channel holds three event descriptors (Linux eventfd), closed with its last end.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zelo/mq/event.hpp"
#include "zelo/mq/stream_end.hpp"

namespace zelo::mq {

namespace detail {
struct ChannelState;
struct ChannelAccess;  // the library's own view of a channel
}

// Sending end. Copies are further senders; the channel ends when the last one is gone.
class EventSender {
 public:
  EventSender(const EventSender& other) noexcept;
  EventSender(EventSender&& other) noexcept;
  EventSender& operator=(EventSender other) noexcept;
  ~EventSender();

  // Queues the event. False (and the event discarded) when the receiver is gone.
  bool push(MqEvent event);
  // Queues every event of `events`, in order, and leaves it empty; false (and the
  // events discarded) when the receiver is gone. A waiting receiver is woken once.
  bool push_all(std::vector<MqEvent>& events);
  // Queues a mark that a new connection began: the receiver reports Connected once it
  // has taken every event queued before it. False when the receiver is gone.
  bool mark_connected();
  // False while the queue holds at least the channel's capacity; always true for a
  // channel without one, or once the receiver is gone (the next push reports that).
  bool has_room() const;

 private:
  friend std::pair<EventSender, class EventReceiver> make_event_channel(std::size_t capacity);
  friend struct detail::ChannelAccess;
  explicit EventSender(std::shared_ptr<detail::ChannelState> state) noexcept;
  std::shared_ptr<detail::ChannelState> state_;
};

enum class RecvStatus {
  Event,     // an event was taken off the queue
  Closed,    // every sender is gone and the queue is empty
  Woken,     // wake() was called; nothing was taken
  TimedOut,  // from recv_for: nothing happened in time; from try_recv_batch: nothing was there
  // A new connection began (EventSender::mark_connected): every event queued before it
  // has been taken, those taken after it came through the new connection. Only a
  // client built with MqClientBuilder::report_connections() marks its connections.
  Connected,
};

struct Received {
  RecvStatus status;
  std::optional<MqEvent> event;  // set exactly when status is Event
};

// Wakes the receiver's wait from any thread; stays valid after the receiver is gone.
class EventWaker {
 public:
  // The pending or next wait returns Woken, before any queued event. Wakes that
  // arrive before the receiver looks are reported once. Async-signal-safe (an atomic
  // flag and write(2)s; errno is kept), so a signal handler may call it, also one
  // that interrupts a thread inside this channel.
  void wake() const noexcept;

 private:
  friend class EventReceiver;
  explicit EventWaker(std::shared_ptr<detail::ChannelState> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

// Receiving end; one consumer. Dropping it makes every later push fail.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&& other) noexcept;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // Waits for the next event, connection mark, the end of the channel or a wake.
  Received recv();
  // As recv, giving up with TimedOut after `timeout` (zero: look without waiting).
  Received recv_for(std::chrono::steady_clock::duration timeout);
  // Waits as recv does, then moves every queued event, in order, into `batch` (which
  // is cleared first) and returns Event; with Woken, Connected or Closed `batch` is
  // left empty. A batch stops at a connection mark: it never holds events of two
  // connections.
  // Reusing one batch keeps a steady stream from allocating for the queue; a buffer
  // grown by a large burst is given back when it next carries a small batch.
  RecvStatus recv_batch(std::vector<MqEvent>& batch);
  // As recv_batch without waiting: TimedOut (`batch` left empty) when there is no
  // event, mark, end or wake to report. After TimedOut, the next push, connection mark,
  // end of the channel or wake makes notify_descriptor() readable.
  RecvStatus try_recv_batch(std::vector<MqEvent>& batch);

  void wake() const noexcept;
  EventWaker waker() const;
  // True when a wake waits to be reported by the next wait (which consumes it); lets
  // a consumer busy with a long batch stop early. Lock-free; async-signal-safe.
  bool wake_pending() const;
  // A descriptor that is readable while a wake is pending, for a consumer that waits
  // in poll() on something else (e.g. its output) and must still notice a wake. It
  // can stay readable for a wake already reported: see wake_pending_when_readable().
  // Owned by the channel: do not read or close it. -1 for a moved-from receiver.
  int wake_descriptor() const;
  // For a consumer whose poll() found wake_descriptor() readable: wake_pending(), and
  // when that is false the stale readiness is cleared.
  bool wake_pending_when_readable() const;
  // For a consumer that waits in an event loop: readable after a TimedOut from
  // try_recv_batch once there is something to take (see there). It can also be
  // readable for something already taken; try_recv_batch then returns TimedOut again.
  // Ask for its readiness before the loop polls again (with Boost.Asio's
  // edge-triggered async_wait: in the handler that got TimedOut), or a change that came
  // in between can go unnoticed. Owned by the channel: do not read or close it
  // (try_recv_batch resets it). -1 for a moved-from receiver.
  int notify_descriptor() const;

  // Why the connection task of MqClient::connect ended. Its task sets this before it
  // lets the channel close, so it is there once Closed has been returned (it may be
  // set while events still wait). Empty while the task runs, for a channel of
  // make_event_channel, and for a task that did not end on its own: destroyed with
  // its executor, or ended by an exception (see the README's "Threads"). Any thread.
  std::optional<StreamEnd> end() const;

 private:
  friend std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity);
  explicit EventReceiver(std::shared_ptr<detail::ChannelState> state) noexcept;
  Received recv_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  RecvStatus take_batch(std::vector<MqEvent>& batch, bool wait);
  std::shared_ptr<detail::ChannelState> state_;
};

// `capacity`: the number of waiting events at which has_room() turns false; zero
// for none. Throws std::system_error when the channel's descriptors cannot be made.
std::pair<EventSender, EventReceiver> make_event_channel(std::size_t capacity = 0);

}  // namespace zelo::mq
