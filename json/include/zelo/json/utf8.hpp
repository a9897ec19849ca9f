#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF):
// validation, decoding one code point, and repair that replaces each maximal
// ill-formed subpart with one U+FFFD, as Unicode recommends ("\xE2\x82" "A"
// becomes U+FFFD "A"; "\xF0\x80\x80" becomes three U+FFFD).

#include <cstddef>
#include <string>
#include <string_view>

namespace zelo::json {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Length of the well-formed sequence starting at `p` (1 to 4 bytes), or 0 when the
// bytes at `p` do not start one. Requires p < end.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept;

// The code point at the front of some text and the bytes it takes. An ill-formed
// sequence decodes as U+FFFD, not well formed, over its maximal subpart (at least 1 byte).
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool well_formed;
};
Utf8Char decode_utf8(const unsigned char* p, const unsigned char* end) noexcept;  // requires p < end
Utf8Char decode_utf8(std::string_view text) noexcept;                            // requires non-empty text

// `text` with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace zelo::json
