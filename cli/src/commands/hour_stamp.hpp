#pragma once
// Hour stamps (yyyyMMddHH): a calendar date and hour without time zone.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelo::cli {

// Hours since 1970-01-01 00h for exactly ten ASCII digits that name a real date
// (leap years included) and an hour from 00 to 23; nullopt for anything else.
std::optional<std::int64_t> parse_hour_stamp(std::string_view text);

}  // namespace zelo::cli
