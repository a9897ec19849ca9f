#pragma once
// Proxies from the standard environment variables, chosen by the program rather than by
// the HTTP library, so that the upper-case HTTP_PROXY is honoured outside CGI and only
// the injected environment is read.

#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.hpp"

namespace zelo::cli {

struct ProxySettings {
  std::optional<std::string> http;      // for http:// URLs
  std::optional<std::string> https;     // for https:// URLs
  std::optional<std::string> no_proxy;  // hosts reached directly
};

// Lower-case names win over upper-case ones; ALL_PROXY serves where the scheme's own
// variable is missing. HTTP_PROXY is ignored when REQUEST_METHOD is set (under CGI it
// could come from a request's "Proxy:" header). Empty values count as unset.
ProxySettings proxy_settings_from(const Environment& env);

// The proxy for a URL's scheme ("http" or "https"); "" for a direct connection.
std::string proxy_for_scheme(const ProxySettings& settings, std::string_view scheme);

}  // namespace zelo::cli
