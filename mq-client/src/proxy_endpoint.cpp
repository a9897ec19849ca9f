/*
 * Reads a proxy URL into host, port and an optional Basic authorization. An optional scheme, which
 * must be http, is stripped, and the authority is cut at the first '/', '?' or '#'. Credentials
 * before the last '@' are percent-decoded and base64-encoded, and what follows goes to
 * split_authority with the host characters accepted here.
 */
#include "proxy_endpoint.hpp"

#include <vector>

#include <openssl/evp.h>

#include "authority.hpp"
#include "zelo/common/ascii.hpp"

namespace zelo::mq {
namespace {

// -1 marks a character that is not a hex digit; a–f count in either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two characters after it, so "ab%4" and a trailing "%" both fail.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "%3A" gives 3*16+10 = 58, a ':'.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // Room for 4 output characters per started group of 3 bytes, plus the NUL EVP_EncodeBlock
  // writes; its return value, the length without the NUL, sizes the string. For example, "u:p" (3
  // bytes) becomes 4 characters.
  std::vector<unsigned char> encoded(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

bool is_host_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::expected<std::optional<ProxyEndpoint>, std::string> parse_proxy_url(std::string_view url) {
  if (url.empty()) return std::nullopt;
  std::string_view rest = url;
  if (std::size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    std::string scheme(rest.substr(0, scheme_end));
    for (char& c : scheme) c = ascii_lower(c);
    if (scheme != "http") return std::unexpected("unsupported proxy scheme (only http:// proxies are supported)");
    rest = rest.substr(scheme_end + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  ProxyEndpoint proxy;
  proxy.port = kDefaultProxyPort;
  // rfind takes the last '@', so an unencoded '@' in the credentials stays in the user info.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    // Only the first colon separates, so a password may contain colons; with no colon the password
    // is empty and "user:" is what gets encoded.
    std::size_t colon = userinfo.find(':');
    std::optional<std::string> user = percent_decode(userinfo.substr(0, colon));
    std::optional<std::string> password =
        percent_decode(colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1));
    if (!user || !password) return std::unexpected("invalid credentials in proxy URL");
    proxy.authorization = "Basic " + base64(*user + ":" + *password);
    authority = authority.substr(at + 1);
  }

  auto split = split_authority(authority, is_host_char);
  if (!split) {
    switch (split.error()) {
      case AuthorityError::NoHost: return std::unexpected("proxy URL has no host");
      case AuthorityError::BadHost: return std::unexpected("invalid proxy host");
      case AuthorityError::BadPort: return std::unexpected("invalid port in proxy URL");
    }
  }
  proxy.host = std::move(split->host);
  // Without a port in the URL, kDefaultProxyPort (1080) stays.
  if (split->port) proxy.port = *split->port;
  return proxy;
}

}  // namespace zelo::mq
