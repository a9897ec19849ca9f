#pragma once
// Proxies from the standard environment variables, shared by the program's HTTP client
// and the message-queue client, and the NO_PROXY rules that exempt hosts from them.

#include <optional>
#include <string>
#include <string_view>

#include "zelo/common/environment.hpp"

namespace zelo {

struct ProxySettings {
  std::optional<std::string> http;      // for http:// and ws:// URLs
  std::optional<std::string> https;     // for https:// and wss:// URLs
  std::optional<std::string> no_proxy;  // hosts reached directly

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Lower-case names win over upper-case ones; ALL_PROXY serves where the scheme's own
// variable is missing. HTTP_PROXY is ignored when REQUEST_METHOD is set (under CGI it
// could come from a request's "Proxy:" header). Empty values count as unset.
ProxySettings proxy_settings_from(const EnvironmentReader& env);

// The proxy for a URL's scheme ("https" and "wss" take the https proxy, every other
// scheme the http one); "" for a direct connection. NO_PROXY is not consulted.
std::string proxy_for_scheme(const ProxySettings& settings, std::string_view scheme);

// True when `host` is exempt under a NO_PROXY list, by the HTTP library's rule: "*"
// alone exempts every host; otherwise entries are separated by commas and blanks. A name
// entry matches the host and the names below it, case-insensitively, one trailing and
// one leading dot ignored. An IPv4 host matches an address entry exactly, or by prefix
// with "/bits"; a numeric host is read as a URL parser reads it ("127.1"). An IPv6 host
// (with or without brackets) is compared as a name, in its shortest form when shorter
// than written. An entry with a port matches nothing.
bool is_exempt_from_proxy(std::string_view host, std::string_view no_proxy);

// The proxy for a URL with this scheme and host; "" for a direct connection.
std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host);

}  // namespace zelo
