#pragma once
// Plain string text a block at a time: bytes that need no escape when written and
// end no run when read (anything but a quotation mark, a backslash, a control
// character or a non-ASCII byte). Blocks are words or vectors on little-endian
// targets and single bytes on others.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelo::json::detail {

inline bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Eight bytes in a 64-bit word, read in little-endian order (the first byte is
// the lowest): only used on little-endian targets.
struct WordBlocks {
  using Block = std::uint64_t;
  static constexpr std::ptrdiff_t kSize = 8;

  static Block load(const unsigned char* p) {
    Block x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }

  // The high bit of each byte that is not plain. Bits above the first such byte
  // may be set falsely (a borrow runs on), so only the lowest one is exact.
  static std::uint64_t special(Block x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    // Below 0x20 or from 0x80: the borrow of the subtraction or the byte's own high bit.
    return (((x - kOnes * 0x20) | x) & kHighs) | zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\'));
  }

  // Offset of the first byte that is not plain; requires a non-zero `special`.
  static unsigned first(std::uint64_t special) {
    return static_cast<unsigned>(std::countr_zero(special)) / 8;
  }
};

#if defined(__SSE2__)
// Sixteen bytes in a vector register.
struct VectorBlocks {
  using Block = __m128i;
  static constexpr std::ptrdiff_t kSize = 16;

  static Block load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const Block*>(p)); }

  // Bit i is set when byte i is not plain. As signed bytes, the control characters
  // and the non-ASCII bytes are those below 0x20.
  static std::uint32_t special(Block x) {
    const Block quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
    const Block backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
    const Block low = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), low)));
  }

  static unsigned first(std::uint32_t special) { return static_cast<unsigned>(std::countr_zero(special)); }
};
#endif

// One byte: the portable block.
struct ByteBlocks {
  using Block = unsigned char;
  static constexpr std::ptrdiff_t kSize = 1;

  static Block load(const unsigned char* p) { return *p; }
  static unsigned special(Block x) { return is_plain(x) ? 0 : 1; }
  static unsigned first(unsigned /*special*/) { return 0; }
};

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

#if defined(__SSE2__)
using Blocks = std::conditional_t<kLittleEndian, VectorBlocks, ByteBlocks>;
#else
using Blocks = std::conditional_t<kLittleEndian, WordBlocks, ByteBlocks>;
#endif

// The first byte at or after `p` that is not plain, or `end`; requires at least
// one block of text.
template <class B>
[[gnu::always_inline]] inline const unsigned char* skip_plain_blocks(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= B::kSize; p += B::kSize) {
    if (const auto special = B::special(B::load(p)); special != 0) return p + B::first(special);
  }
  // The last block again, overlapping bytes already known to be plain.
  const unsigned char* last = end - B::kSize;
  const auto special = B::special(B::load(last));
  return special != 0 ? last + B::first(special) : end;
}

// The first byte at or after `p` that is not plain, or `end`.
[[gnu::always_inline]] inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
  if (end - p >= Blocks::kSize) return skip_plain_blocks<Blocks>(p, end);
  if constexpr (kLittleEndian) {
    if (end - p >= WordBlocks::kSize) return skip_plain_blocks<WordBlocks>(p, end);
  }
  while (p != end && is_plain(*p)) ++p;
  return p;
}

}  // namespace zelo::json::detail
