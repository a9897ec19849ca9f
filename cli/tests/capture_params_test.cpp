// Reading the camera commands' parameters.
#include "ipc/capture_params.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelo::cli {
namespace {

// Only the exact text "1" counts as consent. Words, a leading zero, a blank on either side, the
// empty text and the full-width digit one are all refused.
TEST(CaptureParams, ConsentIsGivenOnlyByTheTextOne) {
  EXPECT_TRUE(is_consent_given("1"));
  for (const char* text : {"0", "true", "yes", "01", " 1", "1 ", "", "１"}) {
    EXPECT_FALSE(is_consent_given(text)) << '"' << text << '"';
  }
}

// One optional sign, then decimal digits, with leading zeros allowed. Both int64 bounds are
// accepted and one past either bound is refused, as are blanks, fractions, exponents, hex and
// doubled signs.
TEST(CaptureParams, IntegersAreSignedDecimalDigitsWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"3", 3},
      {"+4", 4},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"abc", std::nullopt},
      {"2.5", std::nullopt},
      {"1e3", std::nullopt},
      {"ten", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int64(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zelo::cli
