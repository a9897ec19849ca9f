#pragma once
// Plain string text a block at a time: bytes that need no escape when written and
// end no run when read (anything but a quotation mark, a backslash, a control
// character or a non-ASCII byte).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelo::json::detail {

inline bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

#if defined(__SSE2__)

inline constexpr std::ptrdiff_t kBlock = 16;
using Block = __m128i;

inline Block load_block(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const Block*>(p)); }

// Bit i is set when byte i of the block is not plain.
inline std::uint32_t special_bytes(Block x) {
  // As signed bytes, the control characters and the non-ASCII bytes are those below 0x20.
  const Block quote_or_backslash = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(quote_or_backslash, _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)))));
}

// Offset of the first byte that is not plain; requires a non-zero `special_bytes`.
inline unsigned first_special(std::uint32_t special) { return static_cast<unsigned>(std::countr_zero(special)); }

#else

inline constexpr std::ptrdiff_t kBlock = 8;
using Block = std::uint64_t;

inline Block load_block(const unsigned char* p) {
  Block x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The high bit of each byte that is not plain. Bits above the first such byte may be
// set falsely (a borrow runs on), so only the lowest one is exact.
inline std::uint64_t special_bytes(Block x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // Below 0x20 or from 0x80: the borrow of the subtraction or the byte's own high bit.
  return (((x - kOnes * 0x20) | x) & kHighs) | zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\'));
}

inline unsigned first_special(std::uint64_t special) {
  static_assert(std::endian::native == std::endian::little);
  return static_cast<unsigned>(std::countr_zero(special)) / 8;
}

#endif

// The first byte at or after `p` that is not plain, or `end`.
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
  if (end - p < kBlock) {
    while (p != end && is_plain(*p)) ++p;
    return p;
  }
  for (; end - p >= kBlock; p += kBlock) {
    if (const auto special = special_bytes(load_block(p)); special != 0) return p + first_special(special);
  }
  // The last block again, overlapping bytes already known to be plain.
  const unsigned char* last = end - kBlock;
  const auto special = special_bytes(load_block(last));
  return special != 0 ? last + first_special(special) : end;
}

}  // namespace zelo::json::detail
