#pragma once
// The WebSocket upgrade request built once by connect() and sent, with a fresh
// Sec-WebSocket-Key, on every connection attempt.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelo/common/version.hpp"

namespace zelo::mq {

inline constexpr std::string_view kUserAgent = "zelo-mq-client/" ZELO_VERSION;

struct HandshakeRequest {
  using Headers = std::vector<std::pair<std::string, std::string>>;

  bool tls = false;     // "wss"
  std::string host;     // name or address to connect to; an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string target;   // path and query, "/" when the URL has none
  Headers headers;      // in the order they were added

  friend bool operator==(const HandshakeRequest&, const HandshakeRequest&) = default;
};

// Parses the URL and adds Authorization (the key as is), User-Agent, Host, Connection,
// Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key. On failure, the reason; it
// never quotes the key.
std::expected<HandshakeRequest, std::string> build_handshake_request(std::string_view uri,
                                                                     std::string_view api_key);

// The headers as they go on the wire: Host, Connection, Upgrade, Sec-WebSocket-Version
// and Sec-WebSocket-Key (with `key`), then every other header under a lower-case name.
HandshakeRequest::Headers wire_headers(const HandshakeRequest& request, std::string_view key);

// The upgrade request as sent: request line, wire headers with `key`, empty line.
std::string upgrade_request_text(const HandshakeRequest& request, std::string_view key);

// Unpredictable bytes, for keys and the masks of client frames.
void fill_random(std::span<unsigned char> bytes);

// A fresh Sec-WebSocket-Key: 16 random bytes, base64-encoded.
std::string new_websocket_key();

// The Sec-WebSocket-Accept value that answers `key`.
std::string websocket_accept(std::string_view key);

}  // namespace zelo::mq
