#pragma once
// The HTTP proxy a connection tunnels through, read from a proxy URL.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelo::mq {

struct ProxyEndpoint {
  std::string host;  // name or address; an IPv6 address without brackets
  std::uint16_t port = 0;
  std::optional<std::string> authorization;  // "Basic …" from credentials in the URL

  friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
};

// Port of a proxy URL that names none, as the program's HTTP client assumes.
inline constexpr std::uint16_t kDefaultProxyPort = 1080;

// "[http://][user[:password]@]host[:port][/…]"; "" means no proxy. Only plain HTTP
// proxies are supported. On failure, the reason; it never quotes the credentials.
std::expected<std::optional<ProxyEndpoint>, std::string> parse_proxy_url(std::string_view url);

}  // namespace zelo::mq
