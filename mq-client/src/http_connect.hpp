#pragma once
// The HTTP CONNECT exchange that opens a tunnel through a proxy. Pure functions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelo::mq {

// The request asking the proxy for a tunnel to host:port: the CONNECT line, Host, and
// Proxy-Authorization when given. Nothing else of the connection goes to the proxy.
std::string connect_request(std::string_view host, std::uint16_t port,
                            const std::optional<std::string>& proxy_authorization);

enum class ConnectReply {
  Incomplete,   // the head has not fully arrived yet
  Established,  // a 2xx answer: the tunnel is open
  Refused,      // any other status
  Malformed,    // not an HTTP response head, too long, or bytes after the head
};

// Judges what the proxy has sent so far.
ConnectReply judge_connect_reply(std::string_view received);

// The longest response head accepted from a proxy.
inline constexpr std::size_t kConnectReplyLimit = 16 * 1024;

// The longest wait for the proxy's whole answer, from sending the request.
inline constexpr std::chrono::milliseconds kConnectReplyTime{30'000};

}  // namespace zelo::mq
