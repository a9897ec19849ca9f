#pragma once

#include <ostream>
#include <string_view>

namespace zelo::cli {

// The program's fixed usage text (34 lines, each ending with a line feed).
extern const std::string_view kUsageText;

// Writes the usage text; the caller picks the stream (standard output) and exit code.
void print_usage(std::ostream& out);

}  // namespace zelo::cli
