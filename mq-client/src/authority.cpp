/*
 * Splits a URL authority into a host and an optional port, checking each character of the host. A
 * bracketed host may hold only hexadecimal digits, colons and dots; an unbracketed one is the text
 * before the first colon and is checked with the caller's `is_name_char`. Any text after the
 * host's colon must parse as a port, or the result is BadPort.
 */
#include "authority.hpp"

#include <charconv>

namespace zelo::mq {
namespace {

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text ("80x"), and from_chars into an unsigned value fails on a
  // sign ("-1", "+80"), so only bare digits from 1 to 65535 pass; "0" and "65536" fail.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<Authority, AuthorityError> split_authority(std::string_view authority, bool (*is_name_char)(char)) {
  Authority parts;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    // close == 1 is the empty address "[]".
    if (close == std::string_view::npos || close == 1) return std::unexpected(AuthorityError::BadHost);
    std::string_view address = authority.substr(1, close - 1);
    for (char c : address) {
      if (!is_ipv6_char(c)) return std::unexpected(AuthorityError::BadHost);
    }
    parts.host = address;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // "[::1]x" is BadHost, while "[::1]:" reaches parse_port with empty text and gives BadPort.
      if (after.front() != ':') return std::unexpected(AuthorityError::BadHost);
      port_text = after.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    std::string_view name = authority.substr(0, colon);
    // Only the first colon splits, so "a:b:80" gives port text "b:80" and fails as BadPort; ":80"
    // gives an empty name and NoHost.
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (name.empty()) return std::unexpected(AuthorityError::NoHost);
    for (char c : name) {
      if (!is_name_char(c)) return std::unexpected(AuthorityError::BadHost);
    }
    parts.host = name;
  }
  if (port_text) {
    parts.port = parse_port(*port_text);
    if (!parts.port) return std::unexpected(AuthorityError::BadPort);
  }
  return parts;
}

}  // namespace zelo::mq
