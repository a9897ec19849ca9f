/*
 * Parses command-line decimals strictly. After an optional sign, `is_unsigned_decimal` checks the
 * syntax and `from_chars` converts the value. When the value is out of range, `decimal_magnitude`
 * decides between infinity and zero.
 */
#include "commands/decimal.hpp"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace zelo::cli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-digit at or after `i`.
std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

// Rough power of ten of a syntactically valid, unsigned number. Only its sign is
// used: it tells an overflow from an underflow when the exact value is out of range.
long decimal_magnitude(std::string_view text) {
  // The exponent stops growing at the cap, so `long` cannot overflow on huge exponents.
  constexpr long kCap = 1'000'000;
  long magnitude = 0;
  bool found = false;
  std::size_t i = 0;
  std::size_t int_digits = skip_digits(text, 0);
  for (; i < int_digits; ++i) {
    if (text[i] != '0') {
      // For "0012.5", four integer digits with the first non-zero at index 2 give a magnitude of
      // 2.
      magnitude = static_cast<long>(int_digits - i);
      found = true;
      break;
    }
  }
  i = int_digits;
  if (i < text.size() && text[i] == '.') {
    std::size_t frac_start = ++i;
    std::size_t frac_end = skip_digits(text, i);
    for (; !found && i < frac_end; ++i) {
      if (text[i] != '0') {
        // For "0.005", the first non-zero fraction digit is at offset 2, giving -2.
        magnitude = -static_cast<long>(i - frac_start);
        found = true;
      }
    }
    i = frac_end;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    // Indexing without a bounds check relies on `is_unsigned_decimal` having already required
    // digits after the "e".
    bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    long exponent = 0;
    for (; i < text.size() && exponent < kCap; ++i) exponent = exponent * 10 + (text[i] - '0');
    // "1e400" gives 1 + 400 > 0, so infinity; "1e-400" gives 1 - 400 < 0, so zero.
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// Digits with an optional fraction (at least one digit in all), then an optional exponent.
bool is_unsigned_decimal(std::string_view text) {
  std::size_t i = skip_digits(text, 0);
  std::size_t digits = i;
  if (i < text.size() && text[i] == '.') {
    std::size_t after_point = i + 1;
    i = skip_digits(text, after_point);
    digits += i - after_point;
  }
  // A lone "." or an empty text has no digits and is refused.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_start = i;
    i = skip_digits(text, i);
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!is_unsigned_decimal(text)) return std::nullopt;

  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The sign is applied afterwards, so "-1e400" becomes negative infinity.
    value = decimal_magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace zelo::cli
