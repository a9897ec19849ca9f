/*
 * Answers the weather, notification and statistics requests from the fixture JSON and the
 * request's query or body. Each public function checks its inputs first and returns reject with an
 * error code and message on the first failure, otherwise a JSON result or true as the Outcome. The
 * helpers parse strictly: a number or stamp counts only if the whole string is consumed. No clock
 * is read here; time comes from `now_ms` or from the query's hour stamps.
 */
#include "services.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "fixture.hpp"

namespace zelo::sim {
namespace {

using Hours = std::chrono::sys_time<std::chrono::hours>;

// The pointer refers into `query` and is only valid while that map lives.
const std::string* query_value(const Query& query, const std::string& name) {
  const auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

// from_chars must consume the whole text, so "12abc" and a leading "+" are refused. "nan" and
// "inf" parse but fail isfinite. The limit is inclusive: "90" passes for lat, "90.1" does not.
std::optional<double> parse_coordinate(const Query& query, const std::string& name, double limit) {
  const std::string* text = query_value(query, name);
  if (text == nullptr) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || std::fabs(value) > limit) return std::nullopt;
  return value;
}

// "w.hour.N" → N, for 1 ≤ N ≤ limit.
std::optional<std::size_t> forecast_hours(const std::string& code, std::size_t limit) {
  constexpr std::string_view kPrefix = "w.hour.";
  if (!code.starts_with(kPrefix)) return std::nullopt;
  // Unsigned from_chars refuses a sign, so "w.hour.-1" fails; "w.hour.0" fails the zero check, and
  // "w.hour.3" with limit 24 gives 3.
  std::size_t hours = 0;
  const char* begin = code.data() + kPrefix.size();
  const char* end = code.data() + code.size();
  const auto [ptr, ec] = std::from_chars(begin, end, hours);
  if (ec != std::errc() || ptr != end || hours == 0 || hours > limit) return std::nullopt;
  return hours;
}

// A yyyyMMddHH stamp of exactly ten digits naming a real date and hour.
std::optional<Hours> parse_hour_stamp(const std::string& text) {
  if (text.size() != 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // stoi cannot fail here because the text holds only ten digits.
  const auto field = [&](std::size_t at, std::size_t len) { return std::stoi(text.substr(at, len)); };
  const std::chrono::year_month_day date{std::chrono::year{field(0, 4)},
                                         std::chrono::month{static_cast<unsigned>(field(4, 2))},
                                         std::chrono::day{static_cast<unsigned>(field(6, 2))}};
  const int hour = field(8, 2);
  // date.ok() refuses impossible dates: "2024022923" passes (2024 is a leap year), while
  // "2023022900" and month 13 fail.
  if (!date.ok() || hour > 23) return std::nullopt;
  return Hours{std::chrono::sys_days{date}} + std::chrono::hours{hour};
}

// Inverse of parse_hour_stamp: the hour is the distance from the start of the day. Sixteen bytes
// hold the ten digits and the terminator for four-digit years.
std::string format_hour_stamp(Hours when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  char out[16];
  std::snprintf(out, sizeof out, "%04d%02u%02u%02d", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>((when - day).count()));
  return out;
}

bool has_string(const json::Value& body, std::string_view name) {
  const json::Value* m = member(body, name);
  return m != nullptr && m->is_string();
}

}  // namespace

Outcome recent_weather(const json::Value& fixture, const Query& query, std::uint64_t now_ms) {
  const std::optional<double> lat = parse_coordinate(query, "lat", 90);
  const std::optional<double> lon = parse_coordinate(query, "lon", 180);
  if (!lat || !lon) return reject(kParamIllegal, "lat and lon must be numbers within [-90,90] and [-180,180]");
  const std::string* codes_text = query_value(query, "codes");
  // Starts as an error so a missing `codes` falls into the same rejection as malformed JSON.
  std::expected<json::Value, json::ParseError> codes = std::unexpected(json::ParseError{});
  if (codes_text != nullptr) codes = json::parse(*codes_text);
  if (!codes || !codes->is_array() ||
      std::any_of(codes->begin(), codes->end(), [](const json::Value& c) { return !c.is_string(); })) {
    return reject(kParamIllegal, "codes must be a JSON array of strings");
  }

  const json::Value& weather = fixture["weather"];
  const json::Value& hourly = weather["hourly"];
  json::Value current = json::Value::object();
  json::Value forecast = json::Value::array();
  for (const json::Value& code_value : *codes) {
    const std::string& code = code_value.get_ref<const std::string&>();
    if (const json::Value* known = member(weather["current"], code)) current[code] = *known;
    // Each forecast code rebuilds the array, so when several are given the last one wins. The
    // limit hourly.size() keeps every index in range.
    if (const auto hours = forecast_hours(code, hourly.size())) {
      // Rounds down to the whole hour in seconds: now_ms 1704069000000 gives 473352 hours, that is
      // 1704067200.
      const std::uint64_t first_hour = now_ms / 3'600'000 * 3600;
      forecast = json::Value::array();
      for (std::size_t i = 0; i < *hours; ++i) {
        json::Value entry = json::Value::object();
        entry["time"] = first_hour + i * 3600;
        // update copies the fixture hour's members into the entry after `time` is set.
        entry.update(hourly[i]);
        forecast.push_back(std::move(entry));
      }
    }
  }

  json::Value result = json::Value::object();
  result["location"] = {{"lat", *lat}, {"lon", *lon}, {"city", weather.value("city", "")}};
  result["current_weather"] = std::move(current);
  // The member appears only when a valid forecast code was asked for.
  if (!forecast.empty()) result["hourly_forecast"] = std::move(forecast);
  result["update_time"] = now_ms / 1000;
  return result;
}

Outcome self_send(const json::Value& fixture, std::string_view channel, const json::Value& body) {
  const bool text_only = channel == "sms" || channel == "voice";
  // The body is checked before the contact, so a malformed body reports kParamIllegal even on a
  // channel with no contact.
  if (text_only ? !has_string(body, "message") : !(has_string(body, "subject") && has_string(body, "content"))) {
    return reject(kParamIllegal, text_only ? "message must be a string" : "subject and content must be strings");
  }
  const json::Value* contact = member(fixture["contacts"], channel);
  // An empty contact string counts as unbound.
  if (contact == nullptr || !contact->is_string() || contact->get_ref<const std::string&>().empty()) {
    return reject(kNoBoundContact, "no bound contact");
  }
  return true;
}

Outcome statistics_config(const json::Value& fixture) {
  json::Value out = json::Value::array();
  for (const json::Value& entry : fixture["statistics"]) {
    json::Value config = entry;
    // The per-hour values stay out of the configuration list.
    config.erase("hourly");
    out.push_back(std::move(config));
  }
  return out;
}

Outcome statistics_data(const json::Value& fixture, const Query& query) {
  for (const char* name : {"dev_id", "dp_code", "statistic_type", "start_time", "end_time"}) {
    if (query_value(query, name) == nullptr) return reject(kParamIllegal, std::string("missing parameter ") + name);
  }
  const std::string& dev_id = query.at("dev_id");
  const std::string& dp_code = query.at("dp_code");
  const std::string& type = query.at("statistic_type");

  bool device_known = false;
  // Ids are compared as JSON values against the query string.
  for (const json::Value& device : fixture["devices"]) device_known = device_known || device["id"] == dev_id;
  if (!device_known) return reject(kDeviceNotFound, "device does not exist");

  const json::Value* entry = nullptr;
  // The loop does not stop at a match, so the last matching entry is used.
  for (const json::Value& candidate : fixture["statistics"]) {
    const json::Value& types = candidate["statistic_types"];
    if (candidate["dev_id"] == dev_id && candidate["dp_code"] == dp_code &&
        std::find(types.begin(), types.end(), json::Value(type)) != types.end()) {
      entry = &candidate;
    }
  }
  if (entry == nullptr) return reject(kStatisticsNotConfigured, "statistics not configured for this data point and type");

  const std::optional<Hours> start = parse_hour_stamp(query.at("start_time"));
  const std::optional<Hours> end = parse_hour_stamp(query.at("end_time"));
  if (!start || !end) return reject(kParamIllegal, "start_time and end_time must use yyyyMMddHH");
  // Both ends count, so a window can give up to 25 values: 2024010100 to 2024010200 yields hours
  // 00 through 00 of the next day.
  if (*end < *start || *end - *start > std::chrono::hours{24}) {
    return reject(kParamIllegal, "time window must be within 24 hours and end >= start");
  }

  json::Value values = json::Value::object();
  for (Hours hour = *start; hour <= *end; hour += std::chrono::hours{1}) {
    const auto hour_of_day = (hour - std::chrono::floor<std::chrono::days>(hour)).count();
    // The hour of day (0 to 23) picks the value from the entry's `hourly` array, so each calendar
    // day repeats the same 24 values.
    values[format_hour_stamp(hour)] = (*entry)["hourly"][static_cast<std::size_t>(hour_of_day)];
  }
  json::Value result = json::Value::object();
  result["dev_id"] = dev_id;
  result["dp_code"] = dp_code;
  result["statistic_type"] = type;
  result["unit"] = entry->value("unit", "");
  result["values"] = std::move(values);
  return result;
}

}  // namespace zelo::sim
