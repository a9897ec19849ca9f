#include "frame_reader.hpp"

#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_ws_server.hpp"

namespace zelo::mq {
namespace {

using testing::close_payload;
using testing::frame;
using InboundKind = Inbound::Kind;

// An item with its payload copied out of the reader.
struct Item {
  InboundKind kind;
  std::string payload;
  std::optional<std::uint16_t> code;
  friend bool operator==(const Item&, const Item&) = default;
  friend void PrintTo(const Item& item, std::ostream* os) {
    *os << static_cast<int>(item.kind) << " \"" << item.payload << "\" " << item.code.value_or(0);
  }
};

// Everything the bytes give, fed in chunks of `chunk` bytes; up to the first failure.
std::vector<Item> read_all(std::string_view bytes, std::size_t chunk, FrameLimits limits = {}) {
  FrameReader reader(limits);
  std::vector<Item> items;
  for (std::size_t at = 0; at <= bytes.size(); at += chunk) {
    reader.feed(bytes.substr(at, chunk));
    for (;;) {
      bool promised = reader.has_item();
      std::optional<Inbound> in = reader.next();
      EXPECT_EQ(promised, in.has_value()) << "has_item() disagrees with next() after " << at << " bytes";
      if (!in) break;
      items.push_back({in->kind, std::string(in->payload), in->close_code});
      if (in->kind == InboundKind::Failed) return items;
    }
  }
  return items;
}

std::string masked(std::uint8_t opcode, std::string_view payload) {
  std::string f = frame(opcode, payload);
  f[1] = static_cast<char>(f[1] | 0x80);
  f.insert(2, std::string(4, '\0'));  // a zero mask leaves the payload as it is
  return f;
}

TEST(FrameReaderTest, FramesBecomeItemsWhereverTheBytesAreSplit) {
  const std::string long_text(70000, 'x');  // a 64-bit length, over the kept buffer
  const std::string bytes = frame(0x1, "hello") + frame(0x2, "bin") + frame(0x9, "are you there") +
                            frame(0xA, "pong") + frame(0x1, "a", false) + frame(0x9, "mid") +
                            frame(0x0, "\xE2\x82", false) + frame(0x0, "\xAC") + frame(0x1, long_text) +
                            frame(0x1, std::string(300, 'y')) + frame(0x8, close_payload(1000, "bye")) +
                            frame(0x8, "");
  const std::vector<Item> expected = {
      {InboundKind::Text, "hello", {}},
      {InboundKind::Binary, "bin", {}},
      {InboundKind::Ping, "are you there", {}},
      {InboundKind::Pong, "pong", {}},
      {InboundKind::Ping, "mid", {}},
      {InboundKind::Text, "a\xE2\x82\xAC", {}},  // a character split across fragments
      {InboundKind::Text, long_text, {}},
      {InboundKind::Text, std::string(300, 'y'), {}},
      {InboundKind::Close, "bye", 1000},
      {InboundKind::Close, "", {}},
  };
  for (std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                            std::size_t{4096}, std::size_t{65536}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(read_all(bytes, chunk), expected);
  }
}

TEST(FrameReaderTest, BrokenRulesFailWithTheirCloseCode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"masked frame", masked(0x1, "hi"), 1002},
      {"reserved bit", std::string("\xC1\x00", 2), 1002},
      {"unknown opcode", frame(0x3, "x"), 1002},
      {"unknown control opcode", frame(0xB, "x"), 1002},
      {"fragmented ping", frame(0x9, "x", false), 1002},
      {"ping over 125 bytes", frame(0x9, std::string(126, 'p')), 1002},
      {"continuation without a message", frame(0x0, "x"), 1002},
      {"leading continuation without a message", frame(0x0, "x", false), 1002},
      {"new message inside a fragmented one", frame(0x1, "a", false) + frame(0x1, "b"), 1002},
      {"new fragmented message inside one", frame(0x1, "a", false) + frame(0x2, "b", false), 1002},
      {"close with one byte", frame(0x8, "\x03"), 1002},
      {"16-bit length that fits 7 bits", std::string("\x81\x7e\x00\x05", 4) + "hello", 1002},
      {"64-bit length that fits 16 bits", std::string("\x81\x7f\x00\x00\x00\x00\x00\x00\x00\x05", 10) + "hello", 1002},
      {"64-bit length with the top bit", std::string("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), 1002},
      {"text that is not UTF-8", frame(0x1, "a\xC3("), 1007},
      {"fragments that end inside a character", frame(0x1, "a\xE2", false) + frame(0x0, "\x82"), 1007},
      {"close reason that is not UTF-8", frame(0x8, close_payload(1000, "\xFF")), 1007},
      {"frame over the limit", frame(0x1, std::string(101, 'x')), 1009},
      {"message over the limit", frame(0x1, std::string(100, 'x'), false) + frame(0x0, std::string(100, 'x'), false) +
                                     frame(0x0, std::string(51, 'x')), 1009},
      {"message over the limit before its last fragment",
       frame(0x1, std::string(100, 'x'), false) + frame(0x0, std::string(100, 'x'), false) +
           frame(0x0, std::string(51, 'x'), false),
       1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk : {c.bytes.size(), std::size_t{1}}) {
      std::vector<Item> items = read_all(c.bytes + frame(0x1, "after"), chunk, {.frame = 100, .message = 250});
      EXPECT_EQ(items, (std::vector<Item>{{InboundKind::Failed, "", c.code}}));
    }
  }
  // A binary message is not checked for UTF-8, and limits are inclusive.
  EXPECT_EQ(read_all(frame(0x2, "\xFF") + frame(0x1, std::string(100, 'x'), false) + frame(0x0, std::string(100, 'x'),
                                                                                           false) +
                         frame(0x0, std::string(50, 'x')),
                     1, {.frame = 100, .message = 250}),
            (std::vector<Item>{{InboundKind::Binary, "\xFF", {}}, {InboundKind::Text, std::string(250, 'x'), {}}}));
}

// A text message's fragments are checked as they arrive: here no last fragment
// follows, so ill-formed UTF-8 must fail at once, while a character split at the end
// of a fragment waits for the next one.
TEST(FrameReaderTest, TextFragmentsAreCheckedAsTheyArrive) {
  struct Case {
    const char* name;
    std::vector<std::string> fragments;
    bool ill_formed;
  };
  const Case cases[] = {
      {"invalid byte", {"a\xC3("}, true},
      {"byte that starts nothing", {"a\xFF"}, true},
      {"stray continuation byte", {"\x80"}, true},
      {"overlong start at the end", {"a\xC0"}, true},
      {"surrogate start at the end", {"a\xED\xA0"}, true},
      {"start above U+10FFFF at the end", {"a\xF4\x90"}, true},
      {"split character gone wrong", {"a\xE2", "\x82("}, true},
      {"split character gone wrong a fragment later", {"\xF0", "\x9F", "A"}, true},
      {"fine, then ill-formed", {"ok", "\xE2\x82\xAC", "\xFF"}, true},
      {"character split at every byte", {"\xF0", "\x9F", "\x98", "\x80"}, false},
      {"split characters back to back", {"\xE2\x82", "\xAC\xC3", "\xA9 ok"}, false},
      {"empty fragments between", {"\xE2", "", "\x82", "", "\xAC"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    std::string text;
    for (std::size_t i = 0; i < c.fragments.size(); ++i) {
      bytes += frame(i == 0 ? 0x1 : 0x0, c.fragments[i], false);
      text += c.fragments[i];
    }
    const std::vector<Item> expected =
        c.ill_formed ? std::vector<Item>{{InboundKind::Failed, "", 1007}} : std::vector<Item>{};
    for (std::size_t chunk : {bytes.size(), std::size_t{1}}) EXPECT_EQ(read_all(bytes, chunk), expected);
    if (!c.ill_formed) {
      EXPECT_EQ(read_all(bytes + frame(0x0, ""), 1), (std::vector<Item>{{InboundKind::Text, text, {}}}));
    }
  }
  // Binary fragments are not UTF-8.
  EXPECT_EQ(read_all(frame(0x2, "\xFF", false) + frame(0x0, "\xFE"), 1),
            (std::vector<Item>{{InboundKind::Binary, "\xFF\xFE", {}}}));
}

TEST(FrameReaderTest, AFailureStaysAndAnOverLongHeaderFailsBeforeItsPayload) {
  FrameReader reader({.frame = 100, .message = 250});
  reader.feed(frame(0x1, "ok") + std::string("\x81\x7e\x00\xc8", 4));  // announces 200 bytes
  EXPECT_EQ(reader.next()->kind, InboundKind::Text);
  std::optional<Inbound> failed = reader.next();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->close_code, 1009);
  reader.feed(frame(0x1, "later"));
  EXPECT_EQ(reader.next()->kind, InboundKind::Failed);
}

TEST(FrameReaderTest, TheBufferGrowsForALongFrameAndShrinksAfterIt) {
  FrameReader reader;
  const std::string big = frame(0x1, std::string(1 << 20, 'b'));
  reader.feed(big.substr(0, 10));
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_GE(reader.room().size(), big.size() - 10) << "room for the whole frame once its header is known";
  reader.feed(big.substr(10));
  EXPECT_EQ(reader.next()->payload.size(), std::size_t{1} << 20);
  EXPECT_LE(reader.room().size(), std::size_t{64} * 1024);
}

TEST(FrameReaderTest, ClientFramesAreMaskedInEveryLengthForm) {
  for (std::size_t size : {0u, 2u, 125u, 126u, 65535u, 65536u}) {
    SCOPED_TRACE(size);
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7);
    std::string f = client_frame(0xA, payload, 0x11223344);
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x8A);
    ASSERT_NE(static_cast<unsigned char>(f[1]) & 0x80, 0) << "masked";
    std::size_t header = size < 126 ? 2 : size <= 0xFFFF ? 4 : 10;
    EXPECT_EQ(static_cast<unsigned char>(f[1]) & 0x7F, size < 126 ? size : size <= 0xFFFF ? 126 : 127);
    ASSERT_EQ(f.size(), header + 4 + size);
    EXPECT_EQ(f.substr(header, 4), "\x11\x22\x33\x44");
    std::string unmasked = f.substr(header + 4);
    for (std::size_t i = 0; i < size; ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ f[header + i % 4]);
    EXPECT_EQ(unmasked, payload);
  }
}

}  // namespace
}  // namespace zelo::mq
