#include "zelo/json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelo::json {
namespace {

const std::string R(kReplacementCharacter);

// Validation and repair read the same table: text is valid exactly when repair keeps it.
TEST(Utf8, RepairsEachMaximalIllFormedSubpartWithOneReplacement) {
  struct Case {
    std::string input;
    std::string repaired;
  };
  const Case cases[] = {
      // well formed
      {"", ""},
      {"plain ascii text longer than eight bytes", "plain ascii text longer than eight bytes"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},  // first of each length
      {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},  // U+D7FF, U+E000 around the surrogates
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                  // U+10FFFF
      {R, R},
      // bytes that never start a sequence
      {"\x80", R},
      {"a\xBF\xBF" "b", "a" + R + R + "b"},
      {"\xFF", R},
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
      // a valid prefix cut short by another byte
      {"\xE2\x82\x41", R + "A"},
      {"\xC3\x28", R + "("},
      {"\xF0\x9F\x98x", R + "x"},
      {"\xF0\x80\x80\x41", R + R + R + "A"},  // F0 80 is no prefix
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      // truncated at the end
      {"\xC3", R},
      {"x\xE2\x82", "x" + R},
      {"\xF0\x9F\x98", R},
      {"0123456\xC3", "0123456" + R},
      {"sixteen bytes ok\xE2\x82", "sixteen bytes ok" + R},  // after the fast ASCII stretch
      // surrogates
      {"\xED\xA0\x80", R + R + R},
      {"\xED\xBF\xBF", R + R + R},
      {"ab\xED\xA0", "ab" + R + R},
      // overlongs
      {"\xC0\x80", R + R},
      {"\xC0\xAF", R + R},
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xE0\x9F\xBF", R + R + R},
      {"\xF0\x80\x80\xAF", R + R + R + R},
      {"\xF0\x8F\xBF\xBF", R + R + R + R},
      // above U+10FFFF
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF7\xBF\xBF\xBF", R + R + R + R},
  };
  for (const auto& [input, repaired] : cases) {
    EXPECT_EQ(to_valid_utf8(input), repaired) << input;
    EXPECT_EQ(is_valid_utf8(input), input == repaired) << input;
  }
}

TEST(Utf8, DecodesTheFirstCodePoint) {
  struct Case {
    std::string input;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  const Case cases[] = {
      {std::string(1, '\0'), 0, 1, true},
      {"Ab", U'A', 1, true},
      {"\xC3\xA9\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x80\xA8", 0x2028, 3, true},
      {"\xE3\x80\x80", 0x3000, 3, true},
      {"\xF0\x9F\x98\x80x", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},
      {"\xE2\x82\x41", 0xFFFD, 2, false},
      {"\xF1\x80\x80", 0xFFFD, 3, false},
      {"\xF0\x80\x80", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xC0\xA0", 0xFFFD, 1, false},  // an overlong blank
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const Utf8Char decoded = decode_utf8(c.input);
    EXPECT_EQ(decoded.code_point, c.code_point) << c.input;
    EXPECT_EQ(decoded.length, c.length) << c.input;
    EXPECT_EQ(decoded.well_formed, c.well_formed) << c.input;
  }
}

}  // namespace
}  // namespace zelo::json
