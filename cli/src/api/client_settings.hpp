#pragma once
// What the ApiClient takes from the environment: the base URL and the bearer credential,
// plus the HTTP client's proxy and CA settings.

#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.hpp"
#include "api/proxy.hpp"
#include "zelo/common/version.hpp"

namespace zelo::cli {

inline constexpr std::string_view kUserAgent = "zelo-api/" ZELO_VERSION;

struct ClientSettings {
  std::string base_url;       // never ends in "/"
  std::string authorization;  // "Bearer " and the key
};

// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> usable_variable(const Environment& env, const char* name);

// The OpenAPI origin of a data-centre code (upper case), or nullopt.
std::optional<std::string_view> openapi_origin(std::string_view code);

// Key, base URL and credential, checked in that order; plain errors with the user's texts.
Result<ClientSettings> resolve_client_settings(const Environment& env);

// Every byte is a horizontal tab or in 0x20..0xFF except 0x7F.
bool is_valid_header_value(std::string_view value);

// The text without any trailing "/".
std::string_view strip_trailing_slashes(std::string_view text);

}  // namespace zelo::cli
