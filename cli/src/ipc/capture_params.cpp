#include "ipc/capture_params.hpp"

#include <charconv>
#include <system_error>

namespace zelo::cli {

bool is_consent_given(std::string_view text) { return text == "1"; }

std::optional<std::int64_t> parse_int64(std::string_view text) {
  // One optional sign, then digits only. from_chars reads "-" itself but not "+".
  std::string_view digits = text;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) digits.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // Only the range can fail once the digits are checked.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace zelo::cli
