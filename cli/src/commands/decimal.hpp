#pragma once
// Decimal numbers as typed on the command line.

#include <optional>
#include <string_view>

namespace zelo::cli {

// Reads the whole text as a decimal number: an optional "+" or "-", digits with an
// optional fraction (".5" and "5." both count), an optional exponent ("e" or "E",
// optional sign, digits). Blanks, hexadecimal, "inf" and "nan" are refused.
// A magnitude too large for a double reads as infinity, one too small as zero.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace zelo::cli
