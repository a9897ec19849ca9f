/*
 * Works out from the environment the API base URL and the value of the Authorization header. The
 * key is required. An explicit ZELO_BASE_URL takes precedence with its trailing slashes dropped;
 * otherwise the data centre is chosen from the key's prefix. Each failure is a plain error
 * carrying the user's text.
 */
#include "zelo/openapi/client_settings.hpp"

#include "zelo/common/api_key.hpp"
#include "zelo/common/ascii.hpp"

namespace zelo::openapi {

namespace {

constexpr std::string_view kMissingKey =
    "Missing API key. Set environment variable ZELO_API_KEY, or pass api_key argument.";

std::string unsupported(std::string_view problem) {
  return std::string(problem) + " Supported prefixes: " + std::string(kDataCentreCodes) +
         ". Please set ZELO_BASE_URL explicitly.";
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<ClientSettings> resolve_client_settings(const Environment& env) {
  std::optional<std::string> key = usable_variable(env, "ZELO_API_KEY");
  if (!key) return fail(std::string(kMissingKey));

  ClientSettings settings;
  if (std::optional<std::string> explicit_url = usable_variable(env, "ZELO_BASE_URL")) {
    settings.base_url = strip_trailing_slashes(*explicit_url);
  } else {
    std::optional<std::string> code = data_centre_code(*key);
    // No code could be read from the key at all, as opposed to a code missing from the table just
    // below; both messages list the supported prefixes.
    if (!code) return fail(unsupported("Cannot determine data center from API key prefix."));
    const DataCentre* centre = find_data_centre(*code);
    if (centre == nullptr) return fail(unsupported("Cannot determine data center from API key prefix '" + *code + "'."));
    settings.base_url = centre->openapi_origin;
  }

  settings.authorization = "Bearer " + *key;
  // Checked on the whole header value, so a key that cannot go in a header fails here rather than
  // when a request is sent.
  if (!is_valid_header_value(settings.authorization)) return fail("Invalid API key format for HTTP header");
  return settings;
}

}  // namespace zelo::openapi
