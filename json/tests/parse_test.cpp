/*
 * Tests the tree reader `parse` through its public results. It checks member order and repeated
 * names, every kind of value, the kind a number is given and how it is written back, decimal
 * rounding, escapes and surrogate pairs, and the nesting limit. It also checks the exact error
 * phrases with line and column, and a 50,000-member object. The helpers parse_ok and keys_of are
 * shared by the tests: the first turns a failed parse into a test failure, and the second lists an
 * object's names in iteration order.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelo/json/json.hpp"

namespace zelo::json {
namespace {

// Records a failure without stopping the test. The error description is read only when the parse
// failed, because calling error() on a success is not allowed.
Value parse_ok(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().description);
  // Returns a default-built Value on failure so the calling test can go on.
  return parsed ? *parsed : Value();
}

// Gives the names in the order items() visits them, which is the order the tests check against.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// "b" keeps its first place even though its later value, 3, replaces 1. Nested objects keep their
// own order too: "z" comes before "y".
TEST(Parse, KeepsMemberOrderAndTakesLastValueOfRepeatedName) {
  const Value v = parse_ok(R"({"b":1,"a":2,"c":{"z":0,"y":1},"b":3})");
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(v["b"], 3);
  EXPECT_EQ(keys_of(v["c"]), (std::vector<std::string>{"z", "y"}));
}

// The whitespace before and after the array includes space, tab, CR and LF.
TEST(Parse, ReadsEveryKindOfValueWithWhiteSpaceAround) {
  const Value v = parse_ok(" \t\r\n[null, true,false, \"s\", [], {}, [[1]], {\"k\": {}}]\n ");
  ASSERT_TRUE(v.is_array());
  ASSERT_EQ(v.size(), 8u);
  EXPECT_TRUE(v[0].is_null());
  EXPECT_EQ(v[1], true);
  EXPECT_EQ(v[2], false);
  EXPECT_EQ(v[3], "s");
  EXPECT_EQ(v[4], Value::array());
  EXPECT_EQ(v[5], Value::object());
  EXPECT_EQ(v[6][0][0], 1);
  EXPECT_EQ(v[7]["k"], Value::object());
}

// One number text with the kind it must get and the exact text to_compact writes for it.
struct NumberCase {
  std::string_view text;
  Value::value_t kind;
  std::string_view compact;
};

// A non-negative integer that fits in 64 bits is unsigned, and any negative integer, even "-0", is
// signed. Anything beyond either range, or with a fraction or an exponent, is a float. For
// example, "18446744073709551616" is one past the largest unsigned value, so it becomes a float
// written as "18446744073709552000.0". Underflow such as "1e-400" gives a signed zero, not an
// error.
TEST(Parse, GivesNumbersTheirKind) {
  using K = Value::value_t;
  const NumberCase cases[] = {
      {"0", K::number_unsigned, "0"},
      {"-0", K::number_integer, "0"},
      {"-1", K::number_integer, "-1"},
      {"18446744073709551615", K::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", K::number_float, "18446744073709552000.0"},
      {"-9223372036854775808", K::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", K::number_float, "-9223372036854776000.0"},
      {"1e2", K::number_float, "100.0"},
      {"1E+2", K::number_float, "100.0"},
      {"100.0", K::number_float, "100.0"},
      {"1.5", K::number_float, "1.5"},
      {"-0.0", K::number_float, "-0.0"},
      {"0.1", K::number_float, "0.1"},
      {"1e-400", K::number_float, "0.0"},
      {"-1e-400", K::number_float, "-0.0"},
      {"0.0000e999999999999999999999", K::number_float, "0.0"},
      {"1.7976931348623157e308", K::number_float, "1.7976931348623157e308"},
      {"4.9e-324", K::number_float, "5e-324"},
      {"123456789012345678901234567890", K::number_float, "1.2345678901234568e29"},
  };
  // Both the kind and the written text are checked, so a right kind written in the wrong form
  // still fails.
  for (const auto& c : cases) {
    const Value v = parse_ok(c.text);
    EXPECT_EQ(v.type(), c.kind) << c.text;
    EXPECT_EQ(to_compact(v), c.compact) << c.text;
  }
}

TEST(Parse, RoundsDecimalTextCorrectly) {
  // Near the halfway point between two doubles; a naive reader gets these wrong.
  EXPECT_EQ(parse_ok("2.2250738585072011e-308").get<double>(), 2.2250738585072011e-308);
  // Without a fraction the text stays an exact unsigned integer.
  EXPECT_EQ(parse_ok("9007199254740993").get<std::uint64_t>(), 9007199254740993u);
  // The same digits with ".0" become a float and round to the nearest double, 9007199254740992.
  EXPECT_EQ(parse_ok("9007199254740993.0").get<double>(), 9007199254740992.0);
  // The text must give the same double as adding 0.1 and 0.2.
  EXPECT_EQ(parse_ok("0.30000000000000004").get<double>(), 0.1 + 0.2);
}

TEST(Parse, DecodesEscapesAndSurrogatePairs) {
  const std::pair<std::string_view, std::string> cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u20ac")", "\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_ok(text).get<std::string>(), expected) << text;
}

// Wraps inner in depth copies of open and close. For example, nested(2, "[", "", "]") gives
// "[[]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Parse, AcceptsNestingBelowTheLimitOnly) {
  // 127 levels are accepted. An innermost {} counts as a level too, so 126 arrays plus {} also
  // pass.
  EXPECT_TRUE(parse(nested(127, "[", "", "]")).has_value());
  EXPECT_TRUE(parse(nested(127, "{\"a\":", "1", "}")).has_value());
  EXPECT_TRUE(parse(nested(126, "[", "{}", "]")).has_value());

  // The error points at the 128th opening bracket, which is column 128.
  EXPECT_EQ(parse(nested(128, "[", "", "]")).error().description, "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse(nested(127, "[", "{}", "]")).error().description,
            "recursion limit exceeded at line 1 column 128");
  // Each object level is the five bytes {"a":, so the 128th opening brace sits at column 127 * 5 +
  // 1 = 636.
  EXPECT_EQ(parse(nested(128, "{\"a\":", "1", "}")).error().description,
            "recursion limit exceeded at line 1 column 636");
}

TEST(Parse, RejectsVeryDeepInputWithoutExhaustingTheStack) {
  const std::string deep = nested(100'000, "[", "", "]");
  // 100,000 levels fail at the same column as 128 levels, which shows reading stops at the limit
  // instead of recursing further.
  EXPECT_EQ(parse(deep).error().description, "recursion limit exceeded at line 1 column 128");
  const std::string open_only(100'000, '[');
  // Only the failure is checked for brackets that never close, not its phrase.
  EXPECT_FALSE(parse(open_only).has_value());
}

TEST(Parse, ReportsErrorsWithPhraseLineAndColumn) {
  // Columns count from 1, and an input that ends early reports the column of its last byte. That
  // makes the empty input column 0 and "[1,2" column 4.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // input ended early: column of the last byte
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a list at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud83d)", "EOF while parsing a string at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      // structure
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"trUe", "expected value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      // one document only
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {std::string_view("{}\0", 3), "trailing characters at line 1 column 3"},
      {std::string_view("\0", 1), "expected value at line 1 column 1"},
      // strings
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\uD800\n")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 10"},
      {R"("\uDC00")", "lone trailing surrogate in hex escape at line 1 column 4"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {std::string_view("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      // numbers
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e99999999999999999999]", "number out of range at line 1 column 26"},
      {"0.001e312", "number out of range at line 1 column 9"},
      // UTF-8, inside strings and outside
      {"\xFF", "invalid UTF-8 at line 1 column 1"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
      {"[1]\xC3", "invalid UTF-8 at line 1 column 4"},
      {"\"\xC3\x28\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},
      {"\"ab\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 4"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xE2\x82", "invalid UTF-8 at line 1 column 2"},
  };
  // An input that parses is reported as accepted and skipped, so error() is never called on a
  // success.
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse(text);
    if (parsed) {
      ADD_FAILURE() << "accepted: " << text;
      continue;
    }
    EXPECT_EQ(parsed.error().description, expected) << "input: " << text;
  }
}

TEST(Parse, BuildsALargeObjectMemberByMember) {
  std::string text = "{";
  // The names run from k0 to k49999, followed by a second "k7".
  for (int i = 0; i < 50'000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"k7\":\"again\"}";
  const Value v = parse_ok(text);
  // The repeated "k7" replaces a value but adds no member, so the size stays 50,000.
  ASSERT_EQ(v.size(), 50'000u);
  // The first member is still "k0" after building and after the repeat.
  EXPECT_EQ(v.begin().key(), "k0");
  EXPECT_EQ(v["k7"], "again");
  EXPECT_EQ(v["k49999"], 49'999);
}

}  // namespace
}  // namespace zelo::json
