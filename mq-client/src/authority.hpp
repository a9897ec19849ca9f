#pragma once
// The host and port of a URL's authority: "host", "host:port" or "[v6]:port".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelo::mq {

struct Authority {
  std::string host;  // an IPv6 address without its brackets
  std::optional<std::uint16_t> port;
};

enum class AuthorityError { NoHost, BadHost, BadPort };

// `authority` holds no user information. `is_name_char` tells the characters a host
// name (not a bracketed address) may hold; a port is 1 to 65535.
std::expected<Authority, AuthorityError> split_authority(std::string_view authority, bool (*is_name_char)(char));

}  // namespace zelo::mq
