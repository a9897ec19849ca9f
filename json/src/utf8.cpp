/*
 * Checks and repairs UTF-8 text by testing each multi-byte sequence against bounds set by its lead
 * byte. lead_rule gives a lead byte's sequence length and the allowed range of its second byte;
 * matched_prefix counts how many bytes of a sequence keep within those bounds, and both
 * utf8_sequence_length and decode_utf8 rest on that count. is_valid_utf8 skips ASCII a word at a
 * time and checks the rest one sequence at a time. to_valid_utf8 returns valid text as it is, and
 * otherwise copies each well-formed sequence and writes kReplacementCharacter for each ill-formed
 * prefix.
 */
#include "zelo/json/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zelo::json {
namespace {

// Bounds of the second byte for each lead byte; the later bytes are always 80..BF.
struct LeadRule {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

LeadRule lead_rule(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // excludes the overlongs
  if (lead == 0xED) return {3, 0x80, 0x9F};  // excludes the surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // excludes the overlongs
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // stops at U+10FFFF
  return {0, 0, 0};                          // 80..C1, F5..FF never start a sequence
}

// Number of leading bytes of the sequence at `p` that follow the rules.
std::size_t matched_prefix(const unsigned char* p, const unsigned char* end, LeadRule rule) noexcept {
  // The lead byte is already known to start a sequence, so counting begins after it.
  std::size_t n = 1;
  const auto available = static_cast<std::size_t>(end - p);
  // Stopping at `end` makes a truncated sequence come out short: E0 A0 as the last two bytes gives
  // n = 2 against a length of 3.
  while (n < rule.length && n < available) {
    const unsigned char low = n == 1 ? rule.second_low : 0x80;
    const unsigned char high = n == 1 ? rule.second_high : 0xBF;
    if (p[n] < low || p[n] > high) break;
    ++n;
  }
  return n;
}

const unsigned char* bytes(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  // Requires p < end, since the first byte is read unchecked.
  if (*p < 0x80) return 1;
  const LeadRule rule = lead_rule(*p);
  if (rule.length == 0) return 0;
  return matched_prefix(p, end, rule) == rule.length ? rule.length : 0;
}

Utf8Char decode_utf8(const unsigned char* p, const unsigned char* end) noexcept {
  if (*p < 0x80) return {*p, 1, true};
  const LeadRule rule = lead_rule(*p);
  if (rule.length == 0) return {U'\uFFFD', 1, false};
  const std::size_t n = matched_prefix(p, end, rule);
  // n is at least 1, so an ill-formed prefix is consumed as one replacement: E0 A0 41 gives n = 2,
  // and the next call starts at 41.
  if (n != rule.length) return {U'\uFFFD', n, false};
  // The mask keeps the lead byte's payload bits (n = 2 keeps 0x1F, 3 keeps 0x0F, 4 keeps 0x07): C3
  // A9 gives (0x03 << 6) | 0x29 = U+00E9.
  char32_t code_point = *p & (0x7Fu >> n);
  for (std::size_t i = 1; i < n; ++i) code_point = (code_point << 6) | (p[i] & 0x3Fu);
  return {code_point, n, true};
}

Utf8Char decode_utf8(std::string_view text) noexcept { return decode_utf8(bytes(text), bytes(text) + text.size()); }

bool is_valid_utf8(std::string_view text) {
  const auto* p = bytes(text);
  const auto* end = p + text.size();
  while (p != end) {
    // Skip ASCII eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t block;
      std::memcpy(&block, p, sizeof block);
      // Any byte with its high bit set ends the fast path, whatever the byte order of the load.
      if ((block & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  // Valid text is copied whole, with no per-sequence decoding.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Only an initial capacity; the string still grows as replacements are appended.
  out.reserve(text.size() + 8);
  const auto* p = bytes(text);
  const auto* end = p + text.size();
  while (p != end) {
    const Utf8Char c = decode_utf8(p, end);
    if (c.well_formed) {
      out.append(reinterpret_cast<const char*>(p), c.length);
    } else {
      out += kReplacementCharacter;
    }
    // c.length is at least 1 in every branch of decode_utf8, so the loop always advances.
    p += c.length;
  }
  return out;
}

}  // namespace zelo::json
