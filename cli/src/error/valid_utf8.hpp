#pragma once

#include <string>
#include <string_view>

namespace zelo::cli {

// The text with every invalid UTF-8 sequence (each maximal broken part) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace zelo::cli
