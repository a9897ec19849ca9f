#include "handshake_request.hpp"

#include <array>
#include <optional>
#include <random>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "authority.hpp"
#include "zelo/common/ascii.hpp"

namespace zelo::mq {
namespace {

// authority views the URL given to parse_url, so it is only good while that string lives.
struct UrlParts {
  bool tls = false;
  std::string_view authority;  // host and port as written: the Host header's value
  std::string host;
  std::uint16_t port = 0;
  std::string target;
};

// Allows letters, digits, the unreserved marks, '%' for escapes, and the sub-delimiters.
bool is_reg_name_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

struct Scheme {
  bool tls = false;
  std::uint16_t default_port = 0;
};

// Takes "wss://" or "ws://" off the front of `rest`.
std::optional<Scheme> take_scheme(std::string_view& rest) {
  if (rest.starts_with("wss://")) {
    rest.remove_prefix(6);
    return Scheme{true, 443};
  }
  if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
    return Scheme{false, 80};
  }
  return std::nullopt;
}

// The path and query as sent: "/" when there is neither, and before a bare query.
std::expected<std::string, std::string> request_target(std::string_view target) {
  for (char c : target) {
    // Control bytes, space, DEL and any byte over 0x7E are refused, not percent-encoded.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return std::unexpected("URL path holds a character not allowed in a request target");
    }
  }
  // For example, an empty target becomes "/" and "?a=1" becomes "/?a=1".
  if (target.empty() || target.starts_with('?')) return "/" + std::string(target);
  return std::string(target);
}

std::string authority_message(AuthorityError error) {
  switch (error) {
    case AuthorityError::NoHost: return "URL has no host";
    case AuthorityError::BadHost: return "invalid host in URL";
    // BadPort, and any value not listed, fall through to the port message.
    case AuthorityError::BadPort: break;
  }
  return "invalid port in URL";
}

// Host and port from the authority; the port stays the scheme's when none is written.
std::expected<void, std::string> read_authority(std::string_view authority, UrlParts& parts) {
  // Any '@' in the authority is taken as user information and refused.
  if (authority.find('@') != std::string_view::npos) return std::unexpected("URL must not hold user information");
  auto split = split_authority(authority, is_reg_name_char);
  if (!split) return std::unexpected(authority_message(split.error()));
  parts.host = std::move(split->host);
  if (split->port) parts.port = *split->port;
  return {};
}

std::expected<UrlParts, std::string> parse_url(std::string_view uri) {
  UrlParts parts;
  std::string_view rest = uri;
  auto scheme = take_scheme(rest);
  if (!scheme) return std::unexpected("URL scheme must be ws:// or wss://");
  parts.tls = scheme->tls;
  parts.port = scheme->default_port;
  // A '#' anywhere after the scheme is refused, in the host as well as in the path.
  if (rest.find('#') != std::string_view::npos) return std::unexpected("URL must not have a fragment");

  // The authority ends at the path or, when there is none, at the query.
  std::size_t end = rest.find_first_of("/?");
  parts.authority = rest.substr(0, end);
  auto target = request_target(end == std::string_view::npos ? std::string_view() : rest.substr(end));
  if (!target) return std::unexpected(target.error());
  parts.target = std::move(*target);

  // The target is checked first, so when both are bad the target's error is the one reported.
  if (auto host = read_authority(parts.authority, parts); !host) return std::unexpected(host.error());
  return parts;
}

std::string base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes, padding included, then a NUL. 16 bytes need
  // 24 + 1, and resizing to its returned count drops the NUL.
  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');  // with room for the terminator
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data, static_cast<int>(size));
  encoded.resize(static_cast<std::size_t>(n));
  return encoded;
}

// The upgrade headers, in the order wire_headers sends them.
constexpr std::array<std::string_view, 5> kUpgradeHeaders{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                                          "Sec-WebSocket-Key"};

}  // namespace

std::expected<HandshakeRequest, std::string> build_handshake_request(std::string_view uri,
                                                                     std::string_view api_key) {
  auto url = parse_url(uri);
  if (!url) return std::unexpected(url.error());
  // The API key goes out as the Authorization value, so it must be a valid header value.
  if (!is_valid_header_value(api_key)) return std::unexpected("invalid value for header Authorization");

  HandshakeRequest request;
  request.tls = url->tls;
  request.host = std::move(url->host);
  request.port = url->port;
  request.target = std::move(url->target);
  // Host carries the authority as written, so a written port is sent even when it is the default.
  request.headers = {
      {"Authorization", std::string(api_key)},
      {"User-Agent", std::string(kUserAgent)},
      {"Host", std::string(url->authority)},
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", new_websocket_key()},
  };
  return request;
}

void fill_random(std::span<unsigned char> bytes) {
  // RAND_bytes returns 1 on success. Otherwise each byte comes from std::random_device.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) return;
  std::random_device device;
  for (auto& b : bytes) b = static_cast<unsigned char>(device());
}

std::string new_websocket_key() {
  // 16 random bytes encode to a 24-character key.
  std::array<unsigned char, 16> nonce{};
  fill_random(nonce);
  return base64(nonce.data(), nonce.size());
}

std::string websocket_accept(std::string_view key) {
  // The fixed GUID the WebSocket protocol appends to the key. The accept value is the base64 of
  // the SHA-1 of the two together.
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base64(digest.data(), digest.size());
}

HandshakeRequest::Headers wire_headers(const HandshakeRequest& request, std::string_view key) {
  HandshakeRequest::Headers wire;
  wire.reserve(request.headers.size());
  // Upgrade headers go first, in kUpgradeHeaders order and matched by exact name.
  // Sec-WebSocket-Key is always the key passed in, never a stored one.
  for (std::string_view name : kUpgradeHeaders) {
    if (name == "Sec-WebSocket-Key") {
      wire.emplace_back(name, key);
      continue;
    }
    for (const auto& [n, v] : request.headers) {
      if (n == name) wire.emplace_back(n, v);
    }
  }
  for (const auto& [n, v] : request.headers) {
    bool upgrade_header = false;
    // Any name equal to an upgrade header, ignoring case, is skipped here. The rest follow in
    // stored order with lowercase names.
    for (std::string_view name : kUpgradeHeaders) upgrade_header = upgrade_header || equals_ignoring_case(n, name);
    if (upgrade_header) continue;
    std::string lowered = n;
    for (char& c : lowered) c = ascii_lower(c);
    wire.emplace_back(std::move(lowered), v);
  }
  return wire;
}

std::string upgrade_request_text(const HandshakeRequest& request, std::string_view key) {
  // The request line uses the path and query as request_target prepared them.
  std::string text = "GET " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : wire_headers(request, key)) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  // The empty line ends the head.
  text += "\r\n";
  return text;
}

}  // namespace zelo::mq
