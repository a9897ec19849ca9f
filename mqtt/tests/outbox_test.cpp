// The bounded outbox: everything in order under the bound; past it, events dropped and
// counted, a topic's latest value merged into its unsent one.

#include "outbox.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelo::mqtt {
namespace {

// Pops until pop() gives nothing, writing each message as "topic=payload" so a test can compare
// the whole send order as one vector.
std::vector<std::string> drain(Outbox& box) {
  std::vector<std::string> out;
  while (auto m = box.pop()) out.push_back(m->topic + "=" + m->payload);
  return out;
}

TEST(Outbox, UnderTheBoundEveryMessageGoesOutInOrder) {
  Outbox box(1000);
  box.push({"s", "1", 0, true}, Delivery::Latest);
  box.push({"e", "a", 0, false}, Delivery::Every);
  box.push({"s", "2", 0, true}, Delivery::Latest);
  // bytes() counts topic plus payload sizes: "s1", "ea" and "s2" are 2 bytes each, 6 in all.
  EXPECT_EQ(box.bytes(), 6u);
  EXPECT_EQ(drain(box), (std::vector<std::string>{"s=1", "e=a", "s=2"})) << "a healthy broker sees every value";
  EXPECT_EQ(box.bytes(), 0u);
  EXPECT_EQ(box.take_dropped(), 0u);
}

TEST(Outbox, PastTheBoundEventsAreDroppedAndStatesKeepOnlyTheirLatestValue) {
  // With the bound of 10, "s"+"1111" and "e"+"aaaa" fill it exactly, so events "bbbb" (15 bytes in
  // all) and "c" (12) are refused.
  Outbox box(10);
  ASSERT_TRUE(box.push({"s", "1111", 0, true}, Delivery::Latest));
  ASSERT_TRUE(box.push({"e", "aaaa", 0, false}, Delivery::Every));
  EXPECT_FALSE(box.push({"e", "bbbb", 0, false}, Delivery::Every));
  EXPECT_FALSE(box.push({"e", "c", 0, false}, Delivery::Every));
  EXPECT_TRUE(box.push({"s", "2", 0, true}, Delivery::Latest)) << "merged into the unsent s";
  EXPECT_TRUE(box.push({"t", "1", 1, true}, Delivery::Latest)) << "a topic with nothing unsent is kept";
  // take_dropped() hands back the count of refused events and resets it, so the second call gives
  // zero.
  EXPECT_EQ(box.take_dropped(), 2u);
  EXPECT_EQ(box.take_dropped(), 0u);
  EXPECT_EQ(box.bytes(), 2u + 5u + 2u);
  // The merged s keeps the place of its first unsent value, ahead of e.
  EXPECT_EQ(drain(box), (std::vector<std::string>{"s=2", "e=aaaa", "t=1"}));
}

TEST(Outbox, ATopicSentMeanwhileIsNotMergedIntoAndClearEmptiesIt) {
  // Bound 4: s and u fill it, popping s leaves 2 bytes, and v takes it to 5. s then has nothing
  // unsent, so s=2 is appended at the end, while u=3 replaces the unsent u and keeps its place
  // first.
  Outbox box(4);
  box.push({"s", "1", 0, true}, Delivery::Latest);
  box.push({"u", "1", 0, true}, Delivery::Latest);
  ASSERT_EQ(box.pop()->payload, "1");  // s went out
  box.push({"v", "11", 0, true}, Delivery::Latest);
  box.push({"s", "2", 0, true}, Delivery::Latest);  // past the bound, nothing of s unsent
  box.push({"u", "3", 0, true}, Delivery::Latest);
  EXPECT_EQ(drain(box), (std::vector<std::string>{"u=3", "v=11", "s=2"}));
  box.push({"s", "1", 0, true}, Delivery::Latest);
  // After clear() nothing of the earlier s is left to merge into, so s=9 comes out alone.
  box.clear();
  EXPECT_TRUE(box.empty());
  EXPECT_EQ(box.bytes(), 0u);
  box.push({"s", "9", 0, true}, Delivery::Latest);
  EXPECT_EQ(drain(box), (std::vector<std::string>{"s=9"}));
}

}  // namespace
}  // namespace zelo::mqtt
