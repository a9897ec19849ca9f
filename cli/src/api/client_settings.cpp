/*
 * Turns the environment into client settings. ZELO_API_KEY is required. The base URL comes from
 * ZELO_BASE_URL when that is usable; otherwise the key's data centre code is looked up among the
 * fixed origins. The key then becomes a Bearer authorization value that must pass the header
 * check.
 */
#include "api/client_settings.hpp"

#include <array>
#include <utility>

#include "zelo/common/api_key.hpp"

namespace zelo::cli {

namespace {

// Matched by exact, case-sensitive comparison in openapi_origin; a code not listed here makes
// resolution fail.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kOpenApiOrigins{{
    {"AY", "https://openapi-cn.zelo.io"},
    {"AZ", "https://openapi-us.zelo.io"},
    {"EU", "https://openapi-eu.zelo.io"},
    {"IN", "https://openapi-in.zelo.io"},
    {"UE", "https://openapi-ue.zelo.io"},
    {"WE", "https://openapi-we.zelo.io"},
    {"SG", "https://openapi-sg.zelo.io"},
}};

constexpr std::string_view kMissingKey =
    "Missing API key. Set environment variable ZELO_API_KEY, or pass api_key argument.";
constexpr std::string_view kSupported = "Supported prefixes: AY, AZ, EU, IN, SG, UE, WE. Please set ZELO_BASE_URL explicitly.";

}  // namespace

// An absent, empty or invalid UTF-8 value counts as unset, so an empty ZELO_BASE_URL falls back to
// the key's origin.
std::optional<std::string> usable_variable(const Environment& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty() || !json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string_view> openapi_origin(std::string_view code) {
  for (const auto& [key, origin] : kOpenApiOrigins) {
    if (key == code) return origin;
  }
  return std::nullopt;
}

// Tab is allowed, but every other byte below 0x20 and DEL fail, so a key holding CR or LF cannot
// break the header line.
bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte == 0x7F)) return false;
  }
  return true;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

Result<ClientSettings> resolve_client_settings(const Environment& env) {
  std::optional<std::string> key = usable_variable(env, "ZELO_API_KEY");
  if (!key) return fail(std::string(kMissingKey));

  ClientSettings settings;
  if (std::optional<std::string> explicit_url = usable_variable(env, "ZELO_BASE_URL")) {
    settings.base_url = strip_trailing_slashes(*explicit_url);
  } else {
    std::optional<std::string> code = data_centre_code(*key);
    if (!code) return fail("Cannot determine data center from API key prefix. " + std::string(kSupported));
    std::optional<std::string_view> origin = openapi_origin(*code);
    if (!origin) return fail("Cannot determine data center from API key prefix '" + *code + "'. " + std::string(kSupported));
    settings.base_url = *origin;
  }

  // The check runs on the whole value, after the prefix is added.
  settings.authorization = "Bearer " + *key;
  if (!is_valid_header_value(settings.authorization)) return fail("Invalid API key format for HTTP header");
  return settings;
}

}  // namespace zelo::cli
