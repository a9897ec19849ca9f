#pragma once
// The platform's API keys: the key marker, a two-letter data-centre code, an opaque rest.

#include <optional>
#include <string>
#include <string_view>

namespace zelo {

// Fixed prefix of every API key.
inline constexpr std::string_view kApiKeyMarker = "zl-";

// The key's data-centre code in upper case. The marker is optional; the code is the
// first two bytes after it. nullopt when fewer than two bytes follow, or when those
// two bytes are not both ASCII (they would not form whole characters).
std::optional<std::string> data_centre_code(std::string_view key);

}  // namespace zelo
