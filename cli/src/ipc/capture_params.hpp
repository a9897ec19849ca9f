#pragma once
// Reading the camera commands' parameters.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelo::cli {

// Consent is given only by the text "1".
bool is_consent_given(std::string_view text);

// A signed 64-bit decimal integer: optional "+" or "-", then ASCII digits only.
std::optional<std::int64_t> parse_int64(std::string_view text);

}  // namespace zelo::cli
