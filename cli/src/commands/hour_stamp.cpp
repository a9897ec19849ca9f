/*
 * Converts a yyyyMMddHH stamp into hours since the Unix epoch, using the chrono calendar to
 * validate the date.
 */
#include "commands/hour_stamp.hpp"

#include <chrono>

namespace zelo::cli {
namespace {

// The digits text[pos, pos + count) as a number; the caller has checked they are digits.
int digits_value(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_hour_stamp(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{digits_value(text, 0, 4)},
                                         std::chrono::month{static_cast<unsigned>(digits_value(text, 4, 2))},
                                         std::chrono::day{static_cast<unsigned>(digits_value(text, 6, 2))}};
  const int hour = digits_value(text, 8, 2);
  // `ok()` refuses impossible dates such as 20230230 or month 00.
  if (!date.ok() || hour > 23) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // For example, "1970010203" is day 1 and hour 3, giving 1 * 24 + 3 = 27.
  return days * 24 + hour;
}

}  // namespace zelo::cli
