#pragma once
// Hashes for finding object members by name. Names come from the network, so the
// hash is keyed with a secret drawn at random once per process: names cannot be
// chosen to collide, whatever their number.

#include <cstdint>
#include <string_view>

namespace zelo::json::detail {

struct SipKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

// SipHash-2-4 and SipHash-1-3 (64-bit output) of `text` under `key`.
std::uint64_t siphash24(SipKey key, std::string_view text) noexcept;
std::uint64_t siphash13(SipKey key, std::string_view text) noexcept;

// SipHash-1-3 of a member name under this process's key.
std::uint64_t member_hash(std::string_view name) noexcept;

}  // namespace zelo::json::detail
