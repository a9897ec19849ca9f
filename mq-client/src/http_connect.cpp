#include "http_connect.hpp"

namespace zelo::mq {

std::string connect_request(std::string_view host, std::uint16_t port,
                            const std::optional<std::string>& proxy_authorization) {
  std::string authority = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  authority += ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (proxy_authorization) request += "Proxy-Authorization: " + *proxy_authorization + "\r\n";
  request += "\r\n";
  return request;
}

namespace {

// The length of the head up to and including its first empty line, a line ending in
// "\n" or "\r\n" alike; npos while no empty line has arrived.
std::size_t head_length(std::string_view received) {
  for (std::size_t at = received.find('\n'); at != std::string_view::npos; at = received.find('\n', at + 1)) {
    if (received.substr(at + 1, 1) == "\n") return at + 2;
    if (received.substr(at + 1, 2) == "\r\n") return at + 3;
  }
  return std::string_view::npos;
}

}  // namespace

ConnectReply judge_connect_reply(std::string_view received) {
  const std::size_t head_size = head_length(received);
  if (head_size == std::string_view::npos) {
    return received.size() >= kConnectReplyLimit ? ConnectReply::Malformed : ConnectReply::Incomplete;
  }
  if (head_size > kConnectReplyLimit) return ConnectReply::Malformed;
  // The server speaks only after the client's first bytes through the tunnel.
  if (received.size() != head_size) return ConnectReply::Malformed;

  // "HTTP/1.x DDD" then a blank or the end of the line.
  std::string_view line = received.substr(0, received.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ') {
    return ConnectReply::Malformed;
  }
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return ConnectReply::Malformed;
  }
  if (line.size() > 12 && line[12] != ' ') return ConnectReply::Malformed;
  return line[9] == '2' ? ConnectReply::Established : ConnectReply::Refused;
}

}  // namespace zelo::mq
