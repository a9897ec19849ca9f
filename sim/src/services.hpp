#pragma once
// Weather, notifications and statistics: answers computed from the fixture.

#include <cstdint>
#include <string_view>

#include "envelope.hpp"
#include "target.hpp"
#include "zelo/json/json.hpp"

namespace zelo::sim {

// Query lat, lon (decimal numbers in range) and codes (a JSON array of code strings).
// Known "w.*" codes come from the fixture's current weather; "w.hour.N" adds an
// N-hour forecast starting at the hour of `now_ms`. Unknown codes are left out.
Outcome recent_weather(const json::Value& fixture, const Query& query, std::uint64_t now_ms);

// `channel` is sms, voice, mail or push. Succeeds only when the fixture binds a
// contact for the channel; the body must hold the members the channel needs.
Outcome self_send(const json::Value& fixture, std::string_view channel, const json::Value& body);

Outcome statistics_config(const json::Value& fixture);

// Query dev_id, dp_code, statistic_type, start_time, end_time (yyyyMMddHH, at most
// 24 hours apart, end not before start). One value per hour, both ends included.
Outcome statistics_data(const json::Value& fixture, const Query& query);

}  // namespace zelo::sim
