/*
 * Tests of the JSON writer. Text is parsed through from_text, written with to_compact, to_pretty,
 * write_pretty or the append_* helpers, and the output is compared byte for byte with expected
 * text. The cases cover layout, member order, string escaping, repair of ill-formed UTF-8, the
 * number form of each numeric kind, a round trip back through parse, a 100000-level nesting built
 * in code, and a stream writer that must match the string writer. No state is shared between
 * tests.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zelo/json/json.hpp"

namespace zelo::json {
namespace {

// Records a parse failure as a test failure and returns a null Value, so the calling test still
// runs its comparisons.
Value from_text(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Value();
}

TEST(Write, PrettyIndentsTwoSpacesAndKeepsEmptiesOnOneLine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1", "1"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1]", "[\n  1\n]"},
      {R"({"b":1,"a":[true,null,"x"],"c":{},"d":[],"e":{"f":[{}]}})",
       "{\n"
       "  \"b\": 1,\n"
       "  \"a\": [\n"
       "    true,\n"
       "    null,\n"
       "    \"x\"\n"
       "  ],\n"
       "  \"c\": {},\n"
       "  \"d\": [],\n"
       "  \"e\": {\n"
       "    \"f\": [\n"
       "      {}\n"
       "    ]\n"
       "  }\n"
       "}"},
  };
  // Each level indents two more spaces, and an empty array or object stays on one line ("c", "d"
  // and the innermost {}). Members keep their input order, so "b" comes before "a".
  for (const auto& [text, pretty] : cases) EXPECT_EQ(to_pretty(from_text(text)), pretty) << text;
}

TEST(Write, CompactHasNoWhiteSpaceAndKeepsMemberOrder) {
  // The whitespace around every token must vanish, while the blanks inside the string " a b "
  // stay. The order z, y, x and b before a must be kept.
  const Value v = from_text(" { \"z\" : [ 1 , { \"b\" : null , \"a\" : [ ] } ] , \"y\" : { } , \"x\" : \" a b \" } ");
  EXPECT_EQ(to_compact(v), R"({"z":[1,{"b":null,"a":[]}],"y":{},"x":" a b "})");
  EXPECT_EQ(to_compact(Value("s")), R"("s")");
  EXPECT_EQ(to_compact(Value()), "null");
}

TEST(Write, AppendCompactAddsToWhatIsThere) {
  std::string line = "prefix ";
  // Appending leaves "prefix " in place, and the two values follow each other with no separator.
  append_compact(line, from_text(R"({"a":[1,2]})"));
  append_compact(line, Value(true));
  EXPECT_EQ(line, R"(prefix {"a":[1,2]}true)");
}

TEST(Write, EscapesQuoteBackslashAndControlCharactersOnly) {
  // The explicit length covers the 11 leading bytes, and the NUL is appended on its own because a
  // plain literal would end at it.
  const std::string raw = std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f", 11) + std::string(1, '\0') +
                          " caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string expected = R"("\"\\/\b\f\n\r\t\u0001\u001f)" "\x7f" R"(\u0000 caf)" "\xC3\xA9 \xF0\x9F\x98\x80\"";
  EXPECT_EQ(to_compact(Value(raw)), expected);
  EXPECT_EQ(to_pretty(Value(raw)), expected);

  Value object = Value::object();
  // Keys are escaped in the same way as string values, by both writers.
  object["k\"\n"] = "v";
  EXPECT_EQ(to_compact(object), R"({"k\"\n":"v"})");
  EXPECT_EQ(to_pretty(object), "{\n  \"k\\\"\\n\": \"v\"\n}");
}

TEST(Write, ReplacesIllFormedUtf8WithReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Every ill-formed byte is replaced by U+FFFD (EF BF BD), in values and in keys alike. A
  // truncated prefix such as E2 82 gets one replacement, while the encoded surrogate ED A0 80 gets
  // one per byte.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3\x28", fffd + "("},
      {"x\xE2\x82", "x" + fffd},              // truncated sequence: one replacement
      {"\xED\xA0\x80", fffd + fffd + fffd},  // encoded surrogate: each byte
      {"\xF0\x9F\x98", fffd},
      {"\xC3\xA9\x80", "\xC3\xA9" + fffd},
  };
  for (const auto& [raw, written] : cases) {
    EXPECT_EQ(to_compact(Value(raw)), "\"" + written + "\"") << raw;
    Value object = Value::object();
    object[raw] = 1;
    EXPECT_EQ(to_compact(object), "{\"" + written + "\":1}") << raw;
  }
}

// Plain text is looked at a block at a time: every length around the block sizes,
// with the byte to escape at every place.
TEST(Write, EscapesAByteAtEveryPlaceOfAString) {
  // Each pair is a piece of raw text and its written form. The space, DEL and é must pass
  // unchanged, and 0xFF becomes U+FFFD.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},       {"\\", "\\\\"},         {"\n", "\\n"},
      {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"},     {" ", " "},
      {"\x7f", "\x7f"},       {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"},
  };
  // Padding from 0 to 40 bytes spans several block sizes, and `at` runs from 0 to length, so the
  // special lands at the start, at the end and everywhere between.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto& [raw, escaped] : specials) {
        const std::string text = std::string(at, 'a') + raw + std::string(length - at, 'b');
        const std::string expected = "\"" + std::string(at, 'a') + escaped + std::string(length - at, 'b') + "\"";
        // The leading "x" shows that append_string adds to the buffer instead of replacing its
        // content.
        std::string out = "x";
        append_string(out, text);
        EXPECT_EQ(out, "x" + expected) << length << " " << at;
        EXPECT_EQ(to_compact(Value(text)), expected) << length << " " << at;
      }
    }
    // A string with nothing to escape, at every length.
    std::string out;
    append_string(out, std::string(length, 'c'));
    EXPECT_EQ(out, "\"" + std::string(length, 'c') + "\"");
  }
}

TEST(Write, AppendsNumbersAsTheValueWriterDoes) {
  // The values sit at digit-count boundaries (9/10, 99/100, 9999/10000) and at the uint64 maximum.
  // std::to_string is the reference for both append_number and the Value writer.
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{99},
                                std::uint64_t{100}, std::uint64_t{9999}, std::uint64_t{10000}, std::uint64_t{123456},
                                std::uint64_t{1700000000000}, std::uint64_t{10000000000000000000u},
                                std::numeric_limits<std::uint64_t>::max()}) {
    std::string out = "x";
    append_number(out, n);
    EXPECT_EQ(out, "x" + std::to_string(n));
    EXPECT_EQ(to_compact(Value(n)), std::to_string(n));
  }
}

TEST(Write, WritesNumbersInTheirKindsForm) {
  // In these cases a double always carries a fraction or an exponent ("100.0", "-0.0"). Plain
  // decimals run from 1e-6 up to below 1e21, with exponent form outside that range, and each value
  // gets the shortest digits that read back the same (0.30000000000000004). 9007199254740993.0 is
  // 2^53+1, which has no double, so it is written as 2^53. NaN and infinity become null.
  const std::pair<Value, std::string_view> cases[] = {
      {Value(std::uint64_t{0}), "0"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::int64_t{-1}), "-1"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(100.0), "100.0"},
      {Value(0.0), "0.0"},
      {Value(-0.0), "-0.0"},
      {Value(1.5), "1.5"},
      {Value(-2.25), "-2.25"},
      {Value(0.1), "0.1"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(123.456), "123.456"},
      {Value(0.0001), "0.0001"},
      {Value(1e-5), "0.00001"},
      {Value(1e-6), "0.000001"},
      {Value(-1.25e-6), "-0.00000125"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(1e-7), "1e-7"},
      {Value(123456789012345.0), "123456789012345.0"},
      {Value(1e15), "1000000000000000.0"},
      {Value(1e16), "10000000000000000.0"},
      {Value(1.5e16), "15000000000000000.0"},
      {Value(9007199254740993.0), "9007199254740992.0"},
      {Value(123456789012345678901.0), "123456789012345680000.0"},
      {Value(1e21), "1e21"},
      {Value(-1e22), "-1e22"},
      {Value(1.5e100), "1.5e100"},
      {Value(1e300), "1e300"},
      {Value(-1.25e-300), "-1.25e-300"},
      {Value(5e-324), "5e-324"},
      {Value(2.2250738585072014e-308), "2.2250738585072014e-308"},
      {Value(1.7976931348623157e308), "1.7976931348623157e308"},
      {Value(std::nan("")), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(to_compact(value), text);
    EXPECT_EQ(to_pretty(value), text);
  }
}

TEST(Write, ReadsBackWhatItWrites) {
  const std::string_view text =
      R"({"s":"a\"b\\c\n\u0001 é 😀","n":[0,-1,18446744073709551615,-9223372036854775808,1.5,100.0,)"
      R"(-0.0,0.00001,1.5e-7,1e21,1.7976931348623157e308],"o":{"b":{"c":[[],{}]},"a":null},"t":true,"f":false})";
  // The text is already compact, with members in the writer's order, so writing it compactly must
  // give it back exactly. Both forms must also parse to an equal Value.
  const Value v = from_text(text);
  for (const std::string& written : {to_compact(v), to_pretty(v)}) {
    const auto reread = parse(written);
    ASSERT_TRUE(reread.has_value()) << written;
    EXPECT_EQ(*reread, v);
    EXPECT_EQ(to_compact(*reread), to_compact(v));
  }
  EXPECT_EQ(to_compact(v), text);
}

TEST(Write, HandlesBuiltValuesDeeperThanTheReaderAccepts) {
  constexpr int kDepth = 100'000;
  Value v = Value::array();
  // Starting from one empty array, kDepth-1 wraps give kDepth levels. Moving v into outer avoids
  // copying the nested tree on every step.
  for (int i = 1; i < kDepth; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  const std::string compact = to_compact(v);
  EXPECT_EQ(compact, std::string(kDepth, '[') + std::string(kDepth, ']'));
}

TEST(Write, PrettyToAStreamGivesTheSameText) {
  Value big = Value::array();
  for (int i = 0; i < 20'000; ++i) big.push_back({{"id", i}, {"name", "device " + std::to_string(i)}, {"on", true}});
  // *parse assumes the literal parses. The 20000-element array makes the stream output large.
  for (const Value& v : {Value(nullptr), Value::object(), *parse(R"({"a":[1,{"b":"c"}],"d":{}})"), big}) {
    std::ostringstream out;
    write_pretty(out, v);
    EXPECT_EQ(out.str(), to_pretty(v));
  }
}

}  // namespace
}  // namespace zelo::json
