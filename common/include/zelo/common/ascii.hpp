#pragma once
// ASCII rules of protocol text: case folding for schemes, header and host names, and
// the bytes a header value may hold.

#include <cstddef>
#include <string_view>

namespace zelo {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A field value may hold visible characters, spaces, tabs and bytes >= 0x80, but no
// other control character (a line feed would end the header).
constexpr bool is_valid_header_value(std::string_view value) noexcept {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace zelo
