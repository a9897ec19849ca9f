#include "zelo/common/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "zelo/common/ascii.hpp"

namespace zelo {

namespace {

std::optional<std::string> first_set(const EnvironmentReader& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::optional<std::string> value = usable_variable(env, name, VariableContent::bytes)) return value;
  }
  return std::nullopt;
}

// Entries of a NO_PROXY list are separated by commas and blanks, in any mix.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

std::string c_string(std::string_view text) { return std::string(text); }

// A dotted IPv4 address in network order.
std::optional<std::array<unsigned char, 4>> parse_ipv4(std::string_view text) {
  std::array<unsigned char, 4> bytes{};
  if (inet_pton(AF_INET, c_string(text).c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

// A host written as numbers in the forms a URL may use ("127.1", "2130706433",
// "0x7f.0.0.1": each part decimal, octal with a leading 0 or hexadecimal with 0x, the
// last part filling the remaining bytes), as the dotted address it stands for; a name
// otherwise.
std::optional<std::string> dotted_ipv4(std::string_view host) {
  const std::string text = c_string(host);
  unsigned long parts[4] = {};
  int count = 0;
  for (const char* at = text.c_str();;) {
    if (*at < '0' || *at > '9' || count == 4) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long part = std::strtoul(at, &end, 0);
    if (errno == ERANGE || part > 0xFFFF'FFFFUL) return std::nullopt;
    parts[count++] = part;
    if (*end == '\0') break;
    if (*end != '.') return std::nullopt;
    at = end + 1;
  }
  std::uint32_t value = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    value |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  }
  const unsigned long last = parts[count - 1];
  if (count > 1 && last >> (8 * (5 - count)) != 0) return std::nullopt;
  value |= static_cast<std::uint32_t>(last);
  return std::to_string(value >> 24) + '.' + std::to_string((value >> 16) & 0xFF) + '.' +
         std::to_string((value >> 8) & 0xFF) + '.' + std::to_string(value & 0xFF);
}

// An IPv6 address (brackets and zone already removed) in its shortest form when that is
// shorter than as written; unchanged otherwise.
std::string shortened_ipv6(std::string_view address) {
  unsigned char bytes[16];
  char shortest[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, c_string(address).c_str(), bytes) == 1 &&
      inet_ntop(AF_INET6, bytes, shortest, sizeof shortest) != nullptr && std::strlen(shortest) < address.size()) {
    return shortest;
  }
  return std::string(address);
}

// An address entry, optionally with "/bits" (a missing, zero or unreadable number
// meaning all 32); a number above 32 or below zero matches nothing.
bool ipv4_matches(const std::array<unsigned char, 4>& host, std::string_view entry) {
  long long bits = 0;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      if (c < '0' || c > '9' || bits > 32) break;
      bits = bits * 10 + (c - '0');
    }
    if (negative) bits = -bits;
    entry = entry.substr(0, slash);
  }
  if (bits < 0 || bits > 32) return false;
  std::optional<std::array<unsigned char, 4>> pattern = parse_ipv4(entry);
  if (!pattern) return false;
  if (bits == 0) bits = 32;
  const auto whole = static_cast<std::size_t>(bits / 8);
  if (std::memcmp(host.data(), pattern->data(), whole) != 0) return false;
  const auto rest = static_cast<int>(bits % 8);
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (host[whole] & mask) == ((*pattern)[whole] & mask);
}

// A name entry matches the name and the names below it, case-insensitively; one
// trailing and then one leading dot of the entry are ignored.
bool name_matches(std::string_view host, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.size() == host.size()) return equals_ignoring_case(entry, host);
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         equals_ignoring_case(entry, host.substr(host.size() - entry.size()));
}

}  // namespace

ProxySettings proxy_settings_from(const EnvironmentReader& env) {
  ProxySettings settings;
  std::optional<std::string> all = first_set(env, {"all_proxy", "ALL_PROXY"});
  bool under_cgi = env("REQUEST_METHOD").has_value();
  settings.http = under_cgi ? first_set(env, {"http_proxy"}) : first_set(env, {"http_proxy", "HTTP_PROXY"});
  if (!settings.http) settings.http = all;
  settings.https = first_set(env, {"https_proxy", "HTTPS_PROXY"});
  if (!settings.https) settings.https = all;
  settings.no_proxy = first_set(env, {"no_proxy", "NO_PROXY"});
  return settings;
}

std::string proxy_for_scheme(const ProxySettings& settings, std::string_view scheme) {
  const std::optional<std::string>& proxy = scheme == "https" || scheme == "wss" ? settings.https : settings.http;
  return proxy.value_or("");
}

bool is_exempt_from_proxy(std::string_view host, std::string_view no_proxy) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;

  // The host as the HTTP library compares it: an IPv6 address is a name, without
  // brackets or zone and shortened where that is shorter; a numeric IPv4 host is dotted;
  // a name loses one trailing dot.
  std::string name;
  std::optional<std::array<unsigned char, 4>> ipv4;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.find(':') != std::string_view::npos) {
    name = shortened_ipv6(host.substr(0, host.find('%')));
  } else {
    name = dotted_ipv4(host).value_or(std::string(host));
    ipv4 = parse_ipv4(name);
    if (!ipv4 && name.ends_with('.')) name.pop_back();
  }

  for (std::size_t at = 0; at < no_proxy.size();) {
    while (at < no_proxy.size() && is_separator(no_proxy[at])) ++at;
    const std::size_t start = at;
    while (at < no_proxy.size() && !is_separator(no_proxy[at])) ++at;
    std::string_view entry = no_proxy.substr(start, at - start);
    if (!entry.empty() && (ipv4 ? ipv4_matches(*ipv4, entry) : name_matches(name, entry))) return true;
  }
  return false;
}

std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host) {
  if (settings.no_proxy && is_exempt_from_proxy(host, *settings.no_proxy)) return {};
  return proxy_for_scheme(settings, scheme);
}

}  // namespace zelo
