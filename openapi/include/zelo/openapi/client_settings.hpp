#pragma once
// What the ApiClient takes from the environment: the base URL and the bearer credential,
// plus the HTTP client's proxy and CA settings.

#include <optional>
#include <string>
#include <string_view>

#include "zelo/common/version.hpp"
#include "zelo/openapi/api_client.hpp"
#include "zelo/openapi/proxy.hpp"

namespace zelo::openapi {

inline constexpr std::string_view kUserAgent = "zelo-api/" ZELO_VERSION;

struct ClientSettings {
  std::string base_url;       // never ends in "/"
  std::string authorization;  // "Bearer " and the key
};

// Key, base URL and credential, checked in that order; plain errors with the user's texts.
Result<ClientSettings> resolve_client_settings(const Environment& env);

}  // namespace zelo::openapi
