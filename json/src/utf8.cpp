// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.

#include "utf8.hpp"

#include <cstdint>
#include <cstring>

#include "zelo/json/json.hpp"

namespace zelo::json {
namespace detail {
namespace {

// Bounds of the second byte for each lead byte; the later bytes are always 80..BF.
struct LeadRule {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

LeadRule lead_rule(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // excludes the surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // stops at U+10FFFF
  return {0, 0, 0};
}

// Number of leading bytes of the sequence at `p` that follow the rules.
std::size_t matched_prefix(const unsigned char* p, const unsigned char* end, LeadRule rule) noexcept {
  std::size_t n = 1;
  const auto available = static_cast<std::size_t>(end - p);
  while (n < rule.length && n < available) {
    const unsigned char low = n == 1 ? rule.second_low : 0x80;
    const unsigned char high = n == 1 ? rule.second_high : 0xBF;
    if (p[n] < low || p[n] > high) break;
    ++n;
  }
  return n;
}

}  // namespace

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  if (*p < 0x80) return 1;
  const LeadRule rule = lead_rule(*p);
  if (rule.length == 0) return 0;
  return matched_prefix(p, end, rule) == rule.length ? rule.length : 0;
}

std::size_t utf8_maximal_subpart(const unsigned char* p, const unsigned char* end) noexcept {
  const LeadRule rule = lead_rule(*p);
  if (rule.length == 0) return 1;
  return matched_prefix(p, end, rule);
}

}  // namespace detail

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    // Skip ASCII eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t block;
      std::memcpy(&block, p, sizeof block);
      if ((block & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = detail::utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace zelo::json
