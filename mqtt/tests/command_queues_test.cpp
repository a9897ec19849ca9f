// Commands waiting on the loop for their device's earlier request: order, bound, expiry.

#include "command_queues.hpp"

#include <gtest/gtest.h>

namespace zelo::mqtt {
namespace {

using namespace std::chrono_literals;
using Admission = CommandQueues::Admission;
// A default-constructed time point; every time in these tests is an offset from it, so only
// differences matter.
const CommandQueues::Clock::time_point t0{};

// Builds a Control request whose properties hold {"n": n}, so each queued command can be told
// apart by n.
CommandRequest control(const std::string& device, int n) {
  return {CommandRequest::Kind::Control, device, json::Value{{"n", n}}};
}

// The first submit for a device returns SendNow and counts as its one request out. Later ones for
// that device return Queued. done(device) hands back the next queued command, which is then out,
// or nothing once none wait.
TEST(CommandQueues, ADeviceHasOneRequestOutAndTheRestFollowInOrder) {
  CommandQueues queues;
  auto a1 = control("a", 1), a2 = control("a", 2), a3 = control("a", 3), b1 = control("b", 1);
  EXPECT_EQ(queues.submit(a1, t0), Admission::SendNow);
  EXPECT_EQ(queues.submit(a2, t0), Admission::Queued);
  EXPECT_EQ(queues.submit(b1, t0), Admission::SendNow) << "another device does not wait behind a";
  EXPECT_EQ(queues.submit(a3, t0), Admission::Queued);
  // a2 and a3 wait; b1 went straight out, so only two are counted.
  EXPECT_EQ(queues.waiting(), 2u);
  EXPECT_EQ(queues.done("a")->properties["n"], 2);
  EXPECT_EQ(queues.done("a")->properties["n"], 3);
  EXPECT_FALSE(queues.done("a"));
  auto a4 = control("a", 4);
  EXPECT_EQ(queues.submit(a4, t0), Admission::SendNow) << "a device with nothing out sends at once";
}

TEST(CommandQueues, PastTheBoundACommandIsRefusedAndTheQueuedOnesExpire) {
  CommandQueues queues;
  auto first = control("a", 0);
  ASSERT_EQ(queues.submit(first, t0), Admission::SendNow);
  // Fills the queue to exactly kMaxQueued, stamping command i at t0 + i ms so each expires at its
  // own time.
  for (std::size_t i = 1; i <= CommandQueues::kMaxQueued; ++i) {
    auto c = control("a", static_cast<int>(i));
    ASSERT_EQ(queues.submit(c, t0 + i * 1ms), Admission::Queued);
  }
  auto extra = control("a", 99);
  EXPECT_EQ(queues.submit(extra, t0), Admission::Full);
  EXPECT_EQ(extra.properties["n"], 99) << "a refused command is left to the caller";

  // The oldest queued command, n=1 at t0+1ms, sets the next expiry.
  EXPECT_EQ(queues.next_expiry(), t0 + 1ms + CommandQueues::kExpiry);
  EXPECT_TRUE(queues.expire(t0 + CommandQueues::kExpiry).empty());
  // n=2 was stamped at t0+2ms, so its deadline equals this time and it still expires: a command
  // expires at its deadline, not only after it. n=3's deadline is 1ms later. Expired commands come
  // back in the order they were queued.
  auto expired = queues.expire(t0 + CommandQueues::kExpiry + 2ms);
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_EQ(expired[0].properties["n"], 1);
  EXPECT_EQ(expired[1].properties["n"], 2);
  EXPECT_EQ(queues.waiting(), CommandQueues::kMaxQueued - 2);
  EXPECT_EQ(queues.done("a")->properties["n"], 3) << "what expired is never sent";
  // All but the two expired and n=3, which is now out, remain: kMaxQueued − 3.
  EXPECT_EQ(queues.expire(t0 + 1h).size(), CommandQueues::kMaxQueued - 3);
  EXPECT_FALSE(queues.next_expiry());
}

}  // namespace
}  // namespace zelo::mqtt
