#include "zelo/common/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

enum class HostKind { Name, IPv4, IPv6 };

// An address in network order: 4 bytes for IPv4, 16 for IPv6.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;
};

std::optional<Address> parse_address(std::string_view text, HostKind kind) {
  char buffer[64];
  if (text.size() >= sizeof buffer) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  Address address;
  address.bits = kind == HostKind::IPv4 ? 32 : 128;
  if (inet_pton(kind == HostKind::IPv4 ? AF_INET : AF_INET6, buffer, address.bytes.data()) != 1) return std::nullopt;
  return address;
}

// An address entry, optionally with "/bits"; a prefix of 0 (or none) means the whole address.
bool address_matches(const Address& host, std::string_view entry, HostKind kind) {
  int bits = 0;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    entry = entry.substr(0, slash);
  }
  if (bits <= 0) bits = host.bits;
  if (bits > host.bits) return false;
  std::optional<Address> pattern = parse_address(entry, kind);
  if (!pattern) return false;
  int whole = bits / 8;
  if (std::memcmp(host.bytes.data(), pattern->bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (host.bytes[static_cast<std::size_t>(whole)] & mask) == (pattern->bytes[static_cast<std::size_t>(whole)] & mask);
}

bool name_matches(std::string_view host, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.size() == host.size()) return equals_ignoring_case(entry, host);
  // A subdomain: the entry follows a dot at the end of the host.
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

  HostKind kind = HostKind::Name;
  std::optional<Address> address;
  if (host.starts_with('[')) {
    std::size_t end = host.find(']');
    if (end == std::string_view::npos) return false;
    host = host.substr(1, end - 1);
    kind = HostKind::IPv6;
  } else if (parse_address(host, HostKind::IPv4)) {
    kind = HostKind::IPv4;
  } else if (host.find(':') != std::string_view::npos) {
    kind = HostKind::IPv6;
  } else if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  if (kind != HostKind::Name) {
    address = parse_address(host, kind);
    if (!address) return false;
  }

  std::size_t at = 0;
  while (at < no_proxy.size()) {
    while (at < no_proxy.size() && is_blank(no_proxy[at])) ++at;
    std::size_t start = at;
    while (at < no_proxy.size() && !is_blank(no_proxy[at]) && no_proxy[at] != ',') ++at;
    std::string_view entry = no_proxy.substr(start, at - start);
    if (!entry.empty()) {
      bool match = kind == HostKind::Name ? name_matches(host, entry) : address_matches(*address, entry, kind);
      if (match) return true;
    }
    while (at < no_proxy.size() && is_blank(no_proxy[at])) ++at;
    // Entries are separated by commas; anything else ends the list.
    if (at < no_proxy.size() && no_proxy[at] != ',') break;
    while (at < no_proxy.size() && no_proxy[at] == ',') ++at;
  }
  return false;
}

std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host) {
  if (settings.no_proxy && is_exempt_from_proxy(host, *settings.no_proxy)) return {};
  return proxy_for_scheme(settings, scheme);
}

}  // namespace zelo
