// SipHash as its authors define it: four 64-bit words of state, the text in
// little-endian 8-byte words with its length in the top byte of the last, C rounds
// per word and D at the end.

#include "zelo/json/member_hash.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zelo::json::detail {
namespace {

std::uint64_t load_little_endian(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  template <int Rounds>
  void compress(std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < Rounds; ++i) round();
    v0 ^= m;
  }
};

template <int C, int D>
std::uint64_t siphash(SipKey key, std::string_view text) noexcept {
  SipState s{key.k0 ^ 0x736f6d6570736575, key.k1 ^ 0x646f72616e646f6d, key.k0 ^ 0x6c7967656e657261,
             key.k1 ^ 0x7465646279746573};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* whole_end = p + (text.size() & ~std::size_t{7});
  for (; p != whole_end; p += 8) s.compress<C>(load_little_endian(p));
  std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
  for (std::size_t i = 0; i < (text.size() & 7); ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  s.compress<C>(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// From the kernel's random source; should it fail, from what differs between
// runs (time, addresses), which still keeps the key out of a sender's reach.
SipKey random_key() noexcept {
  SipKey key{};
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&key);
  std::size_t have = 0;
  while (have < sizeof key) {
    const ssize_t n = getrandom(bytes + have, sizeof key - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have < sizeof key) {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto place = reinterpret_cast<std::uintptr_t>(&key);
    key = SipKey{siphash24(SipKey{now, place}, "zelo member key 0"), siphash24(SipKey{place, now}, "zelo member key 1")};
  }
  return key;
}

}  // namespace

std::uint64_t siphash24(SipKey key, std::string_view text) noexcept { return siphash<2, 4>(key, text); }
std::uint64_t siphash13(SipKey key, std::string_view text) noexcept { return siphash<1, 3>(key, text); }

std::uint64_t member_hash(std::string_view name) noexcept {
  static const SipKey key = random_key();
  return siphash<1, 3>(key, name);
}

}  // namespace zelo::json::detail
