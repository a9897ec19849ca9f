/*
 * Reads proxy variables through the injected `Environment` lookup and picks the proxy for a URL's
 * scheme.
 */
#include "api/proxy.hpp"

namespace zelo::cli {

namespace {

// Returns the first name whose value is set and non-empty, so list order gives precedence.
std::optional<std::string> first_set(const Environment& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

ProxySettings proxy_settings_from(const Environment& env) {
  ProxySettings settings;
  std::optional<std::string> all = first_set(env, {"all_proxy", "ALL_PROXY"});
  // The variable's presence alone, even when empty, marks a CGI run.
  bool under_cgi = env("REQUEST_METHOD").has_value();
  settings.http = under_cgi ? first_set(env, {"http_proxy"}) : first_set(env, {"http_proxy", "HTTP_PROXY"});
  // For example, with only ALL_PROXY=p set, both http and https use p.
  if (!settings.http) settings.http = all;
  settings.https = first_set(env, {"https_proxy", "HTTPS_PROXY"});
  if (!settings.https) settings.https = all;
  settings.no_proxy = first_set(env, {"no_proxy", "NO_PROXY"});
  return settings;
}

std::string proxy_for_scheme(const ProxySettings& settings, std::string_view scheme) {
  // Any scheme other than "https" takes the http entry.
  const std::optional<std::string>& proxy = scheme == "https" ? settings.https : settings.http;
  return proxy.value_or("");
}

}  // namespace zelo::cli
