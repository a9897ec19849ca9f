#pragma once
// Plain string text, eight bytes at a time: bytes that need no escape when written
// and end no run when read (anything but a quotation mark, a backslash, a control
// character or a non-ASCII byte).

#include <bit>
#include <cstdint>
#include <cstring>

namespace zelo::json::detail {

inline bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The high bit of each byte of `x` that is not plain. Bits above the first such byte
// may be set falsely (a borrow runs on), so only the lowest one is exact.
inline std::uint64_t special_bytes(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return ((x - kOnes * 0x20) & ~x & kHighs) | (x & kHighs) | zero_bytes(x ^ (kOnes * '"')) |
         zero_bytes(x ^ (kOnes * '\\'));
}

inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Offset of the first byte that is not plain in the eight bytes of `x`; requires a
// non-zero `special_bytes(x)`.
inline unsigned first_special(std::uint64_t special) {
  static_assert(std::endian::native == std::endian::little);
  return static_cast<unsigned>(std::countr_zero(special)) / 8;
}

// The first byte at or after `p` that is not plain, or `end`.
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= 8; p += 8) {
    if (const std::uint64_t special = special_bytes(load8(p)); special != 0) return p + first_special(special);
  }
  while (p != end && is_plain(*p)) ++p;
  return p;
}

}  // namespace zelo::json::detail
