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

// True when `host` is exempt under a NO_PROXY list: "*" alone exempts every host;
// otherwise entries are separated by commas (blanks around them ignored). A name entry
// matches the host and its subdomains, case-insensitively, a leading or trailing dot
// ignored; an address entry matches an address host exactly, or by prefix with "/bits".
// Ports play no part. An IPv6 host may be given with or without its brackets.
bool is_exempt_from_proxy(std::string_view host, std::string_view no_proxy);

// The proxy for a URL with this scheme and host; "" for a direct connection.
std::string proxy_for(const ProxySettings& settings, std::string_view scheme, std::string_view host);

}  // namespace zelo
