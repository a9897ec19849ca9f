#include "zelo/mq/event_channel.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_events.hpp"

namespace zelo::mq {
namespace {

using testing::property_event;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // no wait in these tests should come near this

int value_of(const Received& r) { return std::get<DevicePropertyChange>(*r.event).status.at(0).value.get<int>(); }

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
  EXPECT_EQ(receiver.recv().status, RecvStatus::Closed);
  EXPECT_EQ(receiver.recv().status, RecvStatus::Closed);
}

TEST(EventChannelTest, StaysOpenWhileAnySenderRemains) {
  auto [sender, receiver] = make_event_channel();
  { EventSender copy = sender; }
  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::TimedOut);
}

TEST(EventChannelTest, PushFailsOnceTheReceiverIsDropped) {
  auto [sender, receiver] = make_event_channel();
  ASSERT_TRUE(sender.push(property_event(1)));
  { EventReceiver dropped = std::move(receiver); }
  EXPECT_FALSE(sender.push(property_event(2)));
}

TEST(EventChannelTest, WakeEndsABlockedWaitFromAnotherThreadWithoutTakingAnything) {
  auto [sender, receiver] = make_event_channel();
  EventWaker waker = receiver.waker();
  std::thread other([&] { waker.wake(); });
  EXPECT_EQ(receiver.recv_for(kBound).status, RecvStatus::Woken);
  other.join();

  // A wake is reported once, before queued events; wakes before the look merge.
  ASSERT_TRUE(sender.push(property_event(1)));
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

TEST(EventChannelTest, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  auto [sender, receiver] = make_event_channel();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, s = sender] mutable {
      for (int i = 0; i < kEach; ++i) s.push(property_event(i, "p" + std::to_string(p)));
    });
  }
  { EventSender last = std::move(sender); }

  std::vector<int> next(kProducers, 0);
  int received = 0;
  for (;;) {
    Received r = receiver.recv_for(kBound);
    if (r.status != RecvStatus::Event) {
      EXPECT_EQ(r.status, RecvStatus::Closed);
      break;
    }
    const auto& change = std::get<DevicePropertyChange>(*r.event);
    int producer = change.dev_id[1] - '0';
    EXPECT_EQ(change.status.at(0).value.get<int>(), next[producer]++);
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kEach);
}

}  // namespace
}  // namespace zelo::mq
