/*
 * Exercises the event channel between the connection side and a consumer. Senders are copyable,
 * and the channel ends once the last one goes; a single receiver takes events one at a time, in
 * batches, or without waiting through `try_recv_batch` and a notify descriptor. Wakes and
 * connection marks travel beside the events: a pending wake is reported before queued events,
 * while a mark keeps its place in the queue and stops a batch. Tests through
 * `detail::ChannelAccess` cover how a bounded channel lets a sender watch for room. Stress tests
 * check ordering under several producers, signal handlers that wake the channel from inside it,
 * and buffers being handed back after a burst.
 */
#include "zelo/mq/event_channel.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channel_access.hpp"
#include "test_events.hpp"

namespace zelo::mq {
namespace {

using testing::property_event;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // no wait in these tests should come near this

// `property_event(n)` carries n as the first status value, so these recover which event arrived.
int value_of(const Received& r) { return std::get<DevicePropertyChange>(*r.event).status.at(0).value.get<int>(); }
int value_of(const MqEvent& e) { return std::get<DevicePropertyChange>(e).status.at(0).value.get<int>(); }

// Whether `fd` turns readable within `timeout`.
bool readable(int fd, std::chrono::milliseconds timeout = 0ms) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  // With the default 0ms timeout this is an immediate check rather than a wait.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// A copy of a sender adds a sender and a move does not, so the channel closes when `second` and
// `gone` both leave the block; both queued events still come out first.
TEST(EventChannelTest, DeliversInOrderThenEndsAfterTheLastSenderIsGone) {
  auto [sender, receiver] = make_event_channel();
  {
    EventSender second = sender;
    ASSERT_TRUE(sender.push(property_event(1)));
    ASSERT_TRUE(second.push(property_event(2)));
    EventSender gone = std::move(sender);  // moving does not add a sender
  }
  for (int expected : {1, 2}) {
    Received r = receiver.recv_for(kBound);
    ASSERT_EQ(r.status, RecvStatus::Event);
    EXPECT_EQ(value_of(r), expected);
  }
  // After the queue is drained, Closed is reported again on every later call rather than only
  // once.
  EXPECT_EQ(receiver.recv().status, RecvStatus::Closed);
  EXPECT_EQ(receiver.recv().status, RecvStatus::Closed);
}

TEST(EventChannelTest, StaysOpenWhileAnySenderRemains) {
  auto [sender, receiver] = make_event_channel();
  { EventSender copy = sender; }
  // The original `sender` is still alive, so an empty queue gives TimedOut rather than Closed.
  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::TimedOut);
}

// The push fails even though event 1 is still queued: the receiver's presence decides, not the
// queue.
TEST(EventChannelTest, PushFailsOnceTheReceiverIsDropped) {
  auto [sender, receiver] = make_event_channel();
  ASSERT_TRUE(sender.push(property_event(1)));
  { EventReceiver dropped = std::move(receiver); }
  EXPECT_FALSE(sender.push(property_event(2)));
}

// `push_all` moves the group's events out and leaves the vector empty, even when the push fails
// because the receiver is gone. An empty group returns true and queues nothing.
TEST(EventChannelTest, PushAllQueuesAGroupInOrderAndLeavesItEmpty) {
  auto [sender, receiver] = make_event_channel();
  std::vector<MqEvent> group{property_event(2), property_event(3)};
  ASSERT_TRUE(sender.push(property_event(1)));
  ASSERT_TRUE(sender.push_all(group));
  EXPECT_TRUE(group.empty());
  group = {property_event(4)};
  ASSERT_TRUE(sender.push_all(group));  // onto an empty queue
  for (int expected : {1, 2, 3}) EXPECT_EQ(value_of(receiver.recv_for(0s)), expected);
  std::vector<MqEvent> none;
  EXPECT_TRUE(sender.push_all(none));
  EXPECT_EQ(value_of(receiver.recv_for(0s)), 4);
  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::TimedOut);

  { EventReceiver dropped = std::move(receiver); }
  group = {property_event(5)};
  EXPECT_FALSE(sender.push_all(group));
  EXPECT_TRUE(group.empty()) << "the events are discarded";
}

// The wake comes from a second thread while `recv_for` is blocked, and it must end the wait well
// before `kBound`.
TEST(EventChannelTest, WakeEndsABlockedWaitFromAnotherThreadWithoutTakingAnything) {
  auto [sender, receiver] = make_event_channel();
  EventWaker waker = receiver.waker();
  std::thread other([&] { waker.wake(); });
  EXPECT_EQ(receiver.recv_for(kBound).status, RecvStatus::Woken);
  other.join();

  // A wake is reported once, before queued events; wakes before the look merge.
  ASSERT_TRUE(sender.push(property_event(1)));
  // Two wakes before the receiver looks give a single Woken; the queued event then follows.
  waker.wake();
  waker.wake();
  EXPECT_EQ(receiver.recv().status, RecvStatus::Woken);
  Received r = receiver.recv_for(kBound);
  ASSERT_EQ(r.status, RecvStatus::Event);
  EXPECT_EQ(value_of(r), 1);
}

TEST(EventChannelTest, WakerOutlivesTheReceiver) {
  auto [sender, receiver] = make_event_channel();
  EventWaker waker = receiver.waker();
  { EventReceiver dropped = std::move(receiver); }
  waker.wake();  // must not touch freed state
  EXPECT_FALSE(sender.push(property_event(1)));
}

// `recv_batch` clears the vector before filling it, so the stale 99 is gone. With events 1 to 5
// queued and 1 taken alone, the batch holds exactly 2, 3, 4 and 5.
TEST(EventChannelTest, ABatchTakesEverythingQueuedInOrderAndNothingOnAWakeOrTheEnd) {
  auto [sender, receiver] = make_event_channel();
  std::vector<MqEvent> batch{property_event(99)};  // stale content is cleared
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(sender.push(property_event(i)));
  ASSERT_EQ(receiver.recv_for(0s).status, RecvStatus::Event);  // takes 1 on its own

  ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
  ASSERT_EQ(batch.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::get<DevicePropertyChange>(batch[i]).status.at(0).value.get<int>(), i + 2);
  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::TimedOut) << "the batch emptied the queue";

  ASSERT_TRUE(sender.push(property_event(6)));
  EXPECT_FALSE(receiver.wake_pending());
  receiver.wake();
  EXPECT_TRUE(receiver.wake_pending());
  // A pending wake wins over the queued event 6 and leaves the batch empty; event 6 stays for the
  // next call.
  EXPECT_EQ(receiver.recv_batch(batch), RecvStatus::Woken);
  EXPECT_TRUE(batch.empty());
  EXPECT_FALSE(receiver.wake_pending()) << "the wait consumed it";
  { EventSender gone = std::move(sender); }
  // The last sender is gone, but Closed comes only once event 6 has been handed over.
  ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(receiver.recv_batch(batch), RecvStatus::Closed);
  EXPECT_TRUE(batch.empty());
}

// A connection mark comes out in its place: after the events queued before it, both
// for single takes and for batches, which stop at it; it also wakes a waiting receiver.
TEST(EventChannelTest, ConnectionMarksComeOutInTheirPlaceAndSplitBatches) {
  // Queue order is mark, 1, 2, 3, mark, 4, mark, mark. Consecutive marks are each reported
  // separately, unlike wakes, which merge.
  auto [sender, receiver] = make_event_channel();
  ASSERT_TRUE(sender.mark_connected());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(sender.push(property_event(i)));
  ASSERT_TRUE(sender.mark_connected());
  ASSERT_TRUE(sender.push(property_event(4)));
  ASSERT_TRUE(sender.mark_connected());
  ASSERT_TRUE(sender.mark_connected());

  std::vector<std::string> seen;
  std::vector<MqEvent> batch;
  auto take_batch = [&] {
    RecvStatus status = receiver.recv_batch(batch);
    if (status == RecvStatus::Connected) seen.push_back("connected");
    if (status == RecvStatus::Event) seen.push_back("batch of " + std::to_string(batch.size()));
    return status;
  };
  ASSERT_EQ(take_batch(), RecvStatus::Connected);
  ASSERT_EQ(receiver.recv_for(0s).status, RecvStatus::Event);  // 1 on its own
  ASSERT_EQ(take_batch(), RecvStatus::Event);                   // 2 and 3, not 4
  EXPECT_EQ(std::get<DevicePropertyChange>(batch.back()).status.at(0).value, 3);
  ASSERT_EQ(take_batch(), RecvStatus::Connected);
  ASSERT_EQ(take_batch(), RecvStatus::Event);
  ASSERT_EQ(take_batch(), RecvStatus::Connected);
  ASSERT_EQ(take_batch(), RecvStatus::Connected);
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "batch of 2", "connected", "batch of 1", "connected",
                                            "connected"}));
  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::TimedOut);

  // Shows that a mark, like a push or a wake, ends a blocked `recv_for`.
  std::thread marker([&sender] { sender.mark_connected(); });
  EXPECT_EQ(receiver.recv_for(kBound).status, RecvStatus::Connected) << "a mark wakes a waiting receiver";
  marker.join();
  { EventSender gone = std::move(sender); }
  EXPECT_EQ(receiver.recv().status, RecvStatus::Closed);
}

// Once the receiver is gone, `mark_connected` fails just as `push` does.
TEST(EventChannelTest, MarkingFailsOnceTheReceiverIsDropped) {
  auto [sender, receiver] = make_event_channel();
  ASSERT_TRUE(sender.mark_connected());
  { EventReceiver dropped = std::move(receiver); }
  EXPECT_FALSE(sender.mark_connected());
}

// The queue stays ten events ahead, so each take comes from a queue that is never empty; order
// must hold across 2000 takes.
TEST(EventChannelTest, SingleTakesFromAQueueThatNeverEmptiesKeepOrder) {
  auto [sender, receiver] = make_event_channel();
  int pushed = 0;
  for (; pushed < 10; ++pushed) sender.push(property_event(pushed));
  for (int expected = 0; expected < 2000; ++expected) {
    sender.push(property_event(pushed++));  // the consumer stays behind
    Received r = receiver.recv_for(0s);
    ASSERT_EQ(r.status, RecvStatus::Event);
    ASSERT_EQ(value_of(r), expected);
  }
}

// The wake descriptor tracks only pending wakes, not queued events, and is cleared when the Woken
// status is reported.
TEST(EventChannelTest, TheWakeDescriptorIsReadableWhileAWakeIsPending) {
  auto [sender, receiver] = make_event_channel();
  const int fd = receiver.wake_descriptor();
  ASSERT_TRUE(sender.push(property_event(1)));
  EXPECT_FALSE(readable(fd)) << "a push does not make it readable";
  receiver.waker().wake();
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::Woken);
  EXPECT_FALSE(readable(fd)) << "reporting the wake consumes it";
}

// ---- the consumer that never waits: try_recv_batch and the notify descriptor ----

TEST(EventChannelTest, TryRecvBatchReportsWhatRecvBatchWouldAndTimedOutWhenNothingIsThere) {
  auto [sender, receiver] = make_event_channel();
  std::vector<MqEvent> batch{property_event(99)};
  EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::TimedOut);
  EXPECT_TRUE(batch.empty());

  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(sender.push(property_event(i)));
  ASSERT_TRUE(sender.mark_connected());
  ASSERT_TRUE(sender.push(property_event(4)));
  ASSERT_EQ(receiver.try_recv_batch(batch), RecvStatus::Event);
  ASSERT_EQ(batch.size(), 3u) << "up to the mark";
  EXPECT_EQ(value_of(batch.back()), 3);
  EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::Connected);
  receiver.wake();
  EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::Woken) << "a wake comes before queued events";
  ASSERT_EQ(receiver.try_recv_batch(batch), RecvStatus::Event);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(value_of(batch[0]), 4);
  EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::TimedOut);
  { EventSender gone = std::move(sender); }
  EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::Closed);
  EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::Closed);

  // A moved-from receiver reports Closed and has no notify descriptor (-1).
  EventReceiver moved_from = std::move(receiver);
  EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::Closed);
  EXPECT_EQ(receiver.notify_descriptor(), -1);                  
}

// After TimedOut, each kind of change makes the descriptor readable, and the next
// try_recv_batch resets it.
TEST(EventChannelTest, AfterTimedOutEveryChangeMakesTheNotifyDescriptorReadable) {
  struct Case {
    const char* name;
    std::function<void(EventSender&, EventReceiver&)> change;
    RecvStatus status;
  };
  // Each kind of change that can end a consumer's idle state (push, group push, mark, last sender
  // gone, wake) must make the descriptor readable.
  const std::vector<Case> cases = {
      {"push", [](EventSender& s, EventReceiver&) { s.push(property_event(1)); }, RecvStatus::Event},
      {"push_all",
       [](EventSender& s, EventReceiver&) {
         std::vector<MqEvent> group{property_event(1), property_event(2)};
         s.push_all(group);
       },
       RecvStatus::Event},
      {"mark", [](EventSender& s, EventReceiver&) { s.mark_connected(); }, RecvStatus::Connected},
      {"end", [](EventSender& s, EventReceiver&) { EventSender gone = std::move(s); }, RecvStatus::Closed},
      {"wake", [](EventSender&, EventReceiver& r) { r.waker().wake(); }, RecvStatus::Woken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_event_channel();
    const int fd = receiver.notify_descriptor();
    std::vector<MqEvent> batch;
    // Returning TimedOut is what arms the notify descriptor; before that, nothing promises it
    // turns readable.
    ASSERT_EQ(receiver.try_recv_batch(batch), RecvStatus::TimedOut);
    EXPECT_FALSE(readable(fd));
    c.change(sender, receiver);
    EXPECT_TRUE(readable(fd));
    EXPECT_TRUE(readable(fd)) << "the consumer's look does not reset it";
    EXPECT_EQ(receiver.try_recv_batch(batch), c.status);
    // After Closed, nothing is armed again, so the follow-up check is skipped.
    if (c.status != RecvStatus::Closed) {
      EXPECT_EQ(receiver.try_recv_batch(batch), RecvStatus::TimedOut);
      EXPECT_FALSE(readable(fd)) << "reset and armed again";
    }
  }
}

// The push races with the consumer having just seen TimedOut; over 200 rounds, a push landing
// anywhere in that window must still make the descriptor readable.
TEST(EventChannelTest, APushFromAnotherThreadAfterTimedOutIsNotLost) {
  auto [sender, receiver] = make_event_channel();
  std::vector<MqEvent> batch;
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(receiver.try_recv_batch(batch), RecvStatus::TimedOut);
    std::thread producer([&sender, round] { sender.push(property_event(round)); });
    ASSERT_TRUE(readable(receiver.notify_descriptor(), kBound)) << "round " << round;
    producer.join();
    ASSERT_EQ(receiver.try_recv_batch(batch), RecvStatus::Event);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(value_of(batch[0]), round);
  }
}

// ---- the connection task's wait for room ----

TEST(EventChannelTest, AWatchForRoomIsSignalledOnceTheReceiverTakesEventsOrGoes) {
  // Capacity 2: `watch_for_room` returns false while fewer than two events wait, and otherwise
  // returns true and arms a signal on the room descriptor.
  auto [sender, receiver] = make_event_channel(2);
  const int room = detail::ChannelAccess::room_descriptor(sender);
  // Reads one 8-byte count from the room descriptor, clearing the signal, and reports whether a
  // full count was read.
  auto reset = [room] {
    std::uint64_t count = 0;
    return ::read(room, &count, sizeof count) == sizeof count;
  };
  EXPECT_FALSE(detail::ChannelAccess::watch_for_room(sender)) << "there is room";
  ASSERT_TRUE(sender.push(property_event(1)));
  ASSERT_TRUE(sender.push(property_event(2)));
  ASSERT_TRUE(detail::ChannelAccess::watch_for_room(sender));
  EXPECT_FALSE(readable(room));
  ASSERT_TRUE(sender.push(property_event(3)));
  EXPECT_FALSE(readable(room)) << "a push frees nothing";

  // With three queued and capacity 2, the first take leaves two waiting, so the channel is still
  // full and nothing is signalled; the second take leaves one, which frees room.
  ASSERT_EQ(receiver.recv_for(0s).status, RecvStatus::Event);
  EXPECT_FALSE(readable(room)) << "two still wait: full";
  ASSERT_EQ(receiver.recv_for(0s).status, RecvStatus::Event);
  EXPECT_TRUE(readable(room));
  EXPECT_TRUE(reset());
  EXPECT_FALSE(detail::ChannelAccess::watch_for_room(sender));

  // A batch frees room too; a take with nobody watching signals nothing.
  std::vector<MqEvent> batch;
  ASSERT_TRUE(sender.push(property_event(4)));
  ASSERT_TRUE(detail::ChannelAccess::watch_for_room(sender));
  // Events 3 and 4 filled the channel; a batch that takes both signals the armed watch.
  ASSERT_EQ(receiver.try_recv_batch(batch), RecvStatus::Event);
  EXPECT_TRUE(reset());
  ASSERT_TRUE(sender.push(property_event(5)));
  // No watch is armed this time, so the take leaves the descriptor unreadable.
  ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
  EXPECT_FALSE(readable(room));

  // The receiver going.
  ASSERT_TRUE(sender.push(property_event(6)));
  ASSERT_TRUE(sender.push(property_event(7)));
  // The channel is full again; dropping the receiver must also signal the watch so the waiting
  // task can move on.
  ASSERT_TRUE(detail::ChannelAccess::watch_for_room(sender));
  { EventReceiver gone = std::move(receiver); }
  EXPECT_TRUE(readable(room));
  EXPECT_TRUE(reset());
  EXPECT_FALSE(detail::ChannelAccess::watch_for_room(sender)) << "the next push reports the missing receiver";
}

TEST(EventChannelTest, EndRoomWaitSignalsOnlyAWatchedWaitAndOutlivesTheChannel) {
  // A weak pointer, so the test itself does not keep the channel alive.
  std::weak_ptr<detail::ChannelState> channel;
  {
    auto [sender, receiver] = make_event_channel(1);
    channel = detail::ChannelAccess::channel(sender);
    const int room = detail::ChannelAccess::room_descriptor(sender);
    // With no watch armed, ending the room wait leaves the descriptor unreadable.
    detail::ChannelAccess::end_room_wait(channel);
    EXPECT_FALSE(readable(room)) << "nobody watches";
    ASSERT_TRUE(sender.push(property_event(1)));
    ASSERT_TRUE(detail::ChannelAccess::watch_for_room(sender));
    // With a watch armed on the full capacity-1 channel, ending the wait signals the descriptor
    // even though no room was freed.
    detail::ChannelAccess::end_room_wait(channel);
    EXPECT_TRUE(readable(room));
  }
  EXPECT_TRUE(channel.expired()) << "no end of the channel is kept";
  detail::ChannelAccess::end_room_wait(channel);  // must not touch freed state
}

TEST(EventChannelTest, HasRoomUntilTheCapacityIsQueuedAndAgainOnceTaken) {
  // Capacity 3: two pushed as a group still leave room, and the third fills the channel.
  auto [sender, receiver] = make_event_channel(3);
  std::vector<MqEvent> group{property_event(1), property_event(2)};
  ASSERT_TRUE(sender.push_all(group));
  EXPECT_TRUE(sender.has_room());
  ASSERT_TRUE(sender.push(property_event(3)));
  EXPECT_FALSE(sender.has_room());
  ASSERT_TRUE(sender.push(property_event(4))) << "a push itself never waits or fails for room";
  // Four were queued, so one take leaves three, which is still the full capacity.
  ASSERT_EQ(receiver.recv_for(0s).status, RecvStatus::Event);
  EXPECT_FALSE(sender.has_room()) << "three still wait";
  std::vector<MqEvent> batch;
  ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
  EXPECT_TRUE(sender.has_room());

  // Without a capacity argument, the channel reports room however many events wait.
  auto [unbounded, unbounded_receiver] = make_event_channel();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(unbounded.push(property_event(i)));
  EXPECT_TRUE(unbounded.has_room());
  { EventReceiver gone = std::move(receiver); }
  for (int i = 0; i < 5; ++i) sender.push(property_event(i));
  EXPECT_TRUE(sender.has_room()) << "the next push reports the missing receiver";
}

// After a 50,000-event burst, a few rounds of one-event batches must shrink both the producer's
// group and the consumer's batch to at most 4096 slots of capacity. Events move between them by
// buffer exchange, so an oversized buffer would otherwise keep circulating.
TEST(EventChannelTest, BuffersGrownByABurstAreGivenBackOnceSmallBatchesFollow) {
  auto [sender, receiver] = make_event_channel();
  std::vector<MqEvent> group;
  std::vector<MqEvent> batch;
  for (int i = 0; i < 50'000; ++i) group.push_back(property_event(i));
  ASSERT_TRUE(sender.push_all(group));
  ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
  ASSERT_EQ(batch.size(), 50'000u);
  // The buffers take turns between the producer, the queue and the batch.
  for (int round = 0; round < 4; ++round) {
    group.push_back(property_event(round));
    ASSERT_TRUE(sender.push_all(group));
    ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
    ASSERT_EQ(batch.size(), 1u);
  }
  EXPECT_LE(group.capacity(), 4096u);
  EXPECT_LE(batch.capacity(), 4096u);

  // The same through single takes.
  for (int i = 0; i < 50'000; ++i) ASSERT_TRUE(sender.push(property_event(i)));
  for (int i = 0; i < 50'000; ++i) ASSERT_EQ(receiver.recv_for(0s).status, RecvStatus::Event);
  for (int i = 0; i < 50'000; ++i) ASSERT_TRUE(sender.push(property_event(i)));
  ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
  ASSERT_TRUE(sender.push(property_event(0)));
  ASSERT_EQ(receiver.recv_batch(batch), RecvStatus::Event);
  EXPECT_LE(batch.capacity(), 4096u);
}

// A signal handler that wakes the channel, run on threads that are inside it.
const EventWaker* g_waker = nullptr;
// Runs on whichever thread `pthread_kill` targeted, possibly in the middle of a push or a receive
// on the same channel.
extern "C" void wake_from_handler(int) { g_waker->wake(); }

TEST(EventChannelTest, AHandlerThatInterruptsAThreadInsideTheChannelCanWakeIt) {
  auto [sender, receiver] = make_event_channel();
  const EventWaker waker = receiver.waker();
  g_waker = &waker;
  struct sigaction action{};
  action.sa_handler = wake_from_handler;  // no SA_RESTART: waits see EINTR too
  sigemptyset(&action.sa_mask);
  struct sigaction previous{};
  // The previous action is saved so it can be restored once both threads are done.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  constexpr int kRounds = 20'000;
  std::atomic<bool> producing{true};
  // The producer owns the only sender, so its end closes the channel and the consumer's loop below
  // can finish.
  std::thread producer([&, s = std::move(sender)] mutable {
    std::vector<MqEvent> group;
    for (int i = 0; i < kRounds; ++i) {
      group.push_back(property_event(i));
      s.push_all(group);
    }
    producing = false;
  });
  // The consumer runs on its own thread, so that a deadlock shows as a missed deadline.
  std::promise<int> wakes_seen;
  std::future<int> consumer_done = wakes_seen.get_future();
  std::thread consumer([&] {
    std::vector<MqEvent> batch;
    int wakes = 0;
    // Loops until Closed, counting wakes.
    for (RecvStatus status; (status = receiver.recv_batch(batch)) != RecvStatus::Closed;) {
      if (status == RecvStatus::Woken) ++wakes;
    }
    wakes_seen.set_value(wakes);
  });
  const pthread_t targets[2] = {producer.native_handle(), consumer.native_handle()};
  // Signals alternate between producer and consumer until the producer finishes, so both sides are
  // interrupted inside the channel.
  for (int i = 0; producing; ++i) ::pthread_kill(targets[i % 2], SIGUSR1);
  if (consumer_done.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "a thread inside the channel deadlocked in the handler";
    std::_Exit(1);  // its threads cannot be joined
  }
  producer.join();
  consumer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(consumer_done.get(), 0) << "some wakes landed while the consumer waited";
}

// Several producers, pushing one by one or in groups, against a consumer that takes
// one event or one batch at a time, or batches without waiting, polling the notify
// descriptor in between (where a lost wake-up shows as a missed deadline).
enum class Consumer { OneByOne, Batches, NeverWaits };
// Runs the multi-producer test once for each consumer style in `Consumer`.
class ChannelConsumerTest : public ::testing::TestWithParam<Consumer> {};

TEST_P(ChannelConsumerTest, ManyProducersKeepTheirOwnOrder) {
  const Consumer consumer = GetParam();
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  auto [sender, receiver] = make_event_channel();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each producer holds its own copy of the sender. Even-numbered producers push single events;
    // odd-numbered ones push groups of 7 and a final short group, so 5000 gives 714 full groups
    // and one of 2.
    producers.emplace_back([p, s = sender] mutable {
      std::vector<MqEvent> group;
      for (int i = 0; i < kEach; ++i) {
        if (p % 2 == 0) {
          s.push(property_event(i, "p" + std::to_string(p)));
          continue;
        }
        group.push_back(property_event(i, "p" + std::to_string(p)));
        if (group.size() == 7 || i + 1 == kEach) s.push_all(group);
      }
    });
  }
  { EventSender last = std::move(sender); }

  // Next value expected from each producer; ordering is checked per producer, since producers
  // interleave freely.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  auto check = [&](const MqEvent& event) {
    const auto& change = std::get<DevicePropertyChange>(event);
    // Device ids are "p0" to "p3", so the second character gives the index; "p2" gives 2.
    int producer = change.dev_id[1] - '0';
    EXPECT_EQ(change.status.at(0).value.get<int>(), next[producer]++);
    ++received;
  };
  std::vector<MqEvent> batch;
  for (bool open = true; open;) {
    if (consumer == Consumer::NeverWaits) {
      RecvStatus status = receiver.try_recv_batch(batch);
      for (const MqEvent& event : batch) check(event);
      // On TimedOut the consumer waits on the notify descriptor; if no change makes it readable
      // within `kBound`, the test fails.
      if (status == RecvStatus::TimedOut) {
        ASSERT_TRUE(readable(receiver.notify_descriptor(), kBound)) << "a lost wake-up after " << received;
        continue;
      }
      open = status == RecvStatus::Event;
      if (!open) {
        EXPECT_EQ(status, RecvStatus::Closed);
      }
    } else if (consumer == Consumer::Batches) {
      RecvStatus status = receiver.recv_batch(batch);
      for (const MqEvent& event : batch) check(event);
      open = status == RecvStatus::Event;
      if (!open) {
        EXPECT_EQ(status, RecvStatus::Closed);
      }
    } else {
      Received r = receiver.recv_for(kBound);
      if (r.status == RecvStatus::Event) check(*r.event);
      open = r.status == RecvStatus::Event;
      if (!open) {
        EXPECT_EQ(r.status, RecvStatus::Closed);
      }
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kEach);
}

// Names each instantiation after its consumer style.
std::string consumer_name(const ::testing::TestParamInfo<Consumer>& param) {
  switch (param.param) {
    case Consumer::OneByOne:
      return "OneByOne";
    case Consumer::Batches:
      return "Batches";
    case Consumer::NeverWaits:
      return "NeverWaits";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

INSTANTIATE_TEST_SUITE_P(Consumers, ChannelConsumerTest,
                         ::testing::Values(Consumer::OneByOne, Consumer::Batches, Consumer::NeverWaits), consumer_name);

}  // namespace
}  // namespace zelo::mq
