#include "frame_limit.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelo::mq {
namespace {

constexpr std::uint64_t kLimit = 1000;
const std::string kHead = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";

// A server frame header (FIN, text) announcing `length` bytes, in the shortest form
// unless `width` (2 or 8 length bytes) is given.
std::string header(std::uint64_t length, int width = 0, bool masked = false) {
  if (width == 0) width = length < 126 ? 0 : length <= 0xffff ? 2 : 8;
  std::string out = "\x81";
  unsigned char mask_bit = masked ? 0x80 : 0x00;
  if (width == 0) {
    out.push_back(static_cast<char>(mask_bit | length));
  } else {
    out.push_back(static_cast<char>(mask_bit | (width == 2 ? 126 : 127)));
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  if (masked) out += "MASK";
  return out;
}

std::string frame_of(std::uint64_t length, int width = 0) { return header(length, width) + std::string(length, '\x81'); }

// Feeds the chunks in order; true while no frame over the limit was announced.
bool feed_all(const std::vector<std::string>& chunks, std::uint64_t limit = kLimit) {
  FrameLimit tracker(limit);
  for (const std::string& chunk : chunks) tracker.feed(chunk);
  return !tracker.over();
}

// Every byte on its own.
std::vector<std::string> bytewise(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

TEST(FrameLimitTest, FramesOverTheLimitAreCaughtWhereverTheChunksSplit) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool within;
  };
  const std::string over_after_small = frame_of(10) + frame_of(kLimit, 2) + header(kLimit + 1, 8);
  const Case cases[] = {
      {"only the head", {kHead}, true},
      {"at the limit", {kHead + header(kLimit)}, true},
      {"one over", {kHead + header(kLimit + 1)}, false},
      {"one over, 64-bit length", {kHead + header(kLimit + 1, 8)}, false},
      {"small in a 64-bit length", {kHead + frame_of(5, 8) + frame_of(3)}, true},
      {"huge 64-bit length", {kHead + header(0x8000000000000000ULL, 8)}, false},
      {"frames, then one over", {kHead + over_after_small}, false},
      {"the same, byte by byte", bytewise(kHead + over_after_small), false},
      {"head end split", {"HTTP/1.1 101 OK\r\n\r", "\n" + header(kLimit + 1)}, false},
      {"carriage returns before the head end", {"HTTP/1.1 101 OK\r\n\r\r\n\r\n" + header(kLimit + 1)}, false},
      {"header bytes inside the head do not count", {"HTTP/1.1 101 OK\r\nX: \x81\x7f\xff\xff\r\n\r\n" + frame_of(4)}, true},
      {"payload bytes are not headers", {kHead + header(20), std::string(20, '\x7f'), header(1)}, true},
      {"a mask key is skipped", {kHead + header(2, 0, true) + "ab" + header(kLimit + 1)}, false},
      {"empty frames", {kHead + header(0) + header(0), header(kLimit + 1)}, false},
      {"valid bytes after an over-long frame", {kHead + header(kLimit + 1), frame_of(1)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(feed_all(c.chunks), c.within) << c.name;
}

TEST(FrameLimitTest, BytesBeforeTheOverLongHeaderArePassedOn) {
  FrameLimit tracker(kLimit);
  const std::string before = kHead + frame_of(10);
  EXPECT_EQ(tracker.feed(before + header(kLimit + 1) + "xyz"), before.size());
  EXPECT_EQ(tracker.feed(frame_of(1)), 0u);

  FrameLimit split(kLimit);
  const std::string over = header(kLimit + 1, 8);
  EXPECT_EQ(split.feed(before + over.substr(0, 3)), before.size() + 3);
  EXPECT_FALSE(split.over());
  EXPECT_EQ(split.feed(over.substr(3) + "xyz"), 0u) << "the header began in the bytes before";
  EXPECT_TRUE(split.over());
}

TEST(FrameLimitTest, SixteenMebibytesIsTheLargestFrameOfThatLimit) {
  constexpr std::uint64_t k16MiB = 16 * 1024 * 1024;
  EXPECT_TRUE(feed_all({kHead + header(k16MiB)}, k16MiB));
  EXPECT_FALSE(feed_all({kHead + header(k16MiB + 1)}, k16MiB));
}

}  // namespace
}  // namespace zelo::mq
