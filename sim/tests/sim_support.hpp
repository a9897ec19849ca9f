/*
 * Builds Simulator instances from an in-memory account and a clock pinned at kNow, so tests call
 * Simulator::handle with no network. parse_json and test_fixture report failures through nonfatal
 * expectations and return an empty Value, so a bad input fails the test without aborting it.
 * api_request shapes authorised requests with kKey by default; admin_request adds no headers.
 * control_body and wrapped build bodies that carry inner JSON as a string.
 */
#pragma once
// A small fixture account and helpers to drive a Simulator without a network.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixture.hpp"
#include "simulator.hpp"

namespace zelo::sim::testing {

// Milliseconds since the epoch. Envelopes echo it as "t", and the weather hourly times use it
// divided by 1000.
inline constexpr std::uint64_t kNow = 1'704'067'200'000;  // 2024-01-01T00:00:00Z
// Must equal the fixture's "api_key", since api_request builds its default header from it.
inline constexpr const char* kKey = "zl-euT3stK3y9";

// One home with two rooms, a second home with one; a light and a camera.
inline const char* const kFixture = R"({
  "api_key": "zl-euT3stK3y9",
  "contacts": {"sms": "+44 7700 900000", "voice": null, "mail": "", "push": "phone"},
  "homes": [
    {"home_id": 1, "name": "Flat", "rooms": [{"room_id": 11, "name": "Lounge"}, {"room_id": 12, "name": "Study"}]},
    {"home_id": "h2", "name": "Barn", "rooms": [{"room_id": 21, "name": "Yard"}]}
  ],
  "devices": [
    {"id": "lamp", "name": "Lamp", "category": "light", "product_id": "p-lamp", "home_id": 1, "room_id": 11,
     "online": true, "status": [{"code": "switch_led", "value": true}, {"code": "bright_value", "value": 50}]},
    {"id": "cam", "name": "Cam", "category": "camera", "product_id": "p-cam", "home_id": "h2", "room_id": 21,
     "online": true, "status": []}
  ],
  "models": {
    "p-lamp": {"services": [{"properties": [
      {"code": "switch_led", "access_mode": "rw", "type_spec": {"type": "bool"}},
      {"code": "bright_value", "access_mode": "rw", "type_spec": {"type": "value", "min": 10, "max": 100}},
      {"code": "work_mode", "access_mode": "rw", "type_spec": {"type": "enum", "range": ["white", "colour"]}},
      {"code": "label", "access_mode": "rw", "type_spec": {"type": "string"}},
      {"code": "power", "access_mode": "ro", "type_spec": {"type": "value", "min": 0, "max": 10}}]}]},
    "p-cam": {"services": []}
  },
  "weather": {"city": "Town", "current": {"w.temp": 14, "w.humidity": 70},
              "hourly": [{"w.temp": 14}, {"w.temp": 13}, {"w.temp": 12}]},
  "statistics": [{"dev_id": "lamp", "dp_code": "switch_led", "statistic_types": ["SUM"], "unit": "h",
                  "hourly": ["0","1","2","3","4","5","6","7","8","9","10","11",
                             "12","13","14","15","16","17","18","19","20","21","22","23"]}],
  "captures": {"bucket": "bkt", "media_base_url": "https://media.invalid/", "not_ready_answers": 2,
               "max_pic_count": 3, "max_video_seconds": 10, "url_expire_seconds": 60},
  "ticker": {"online_device": "lamp", "raw_event": {"eventType": "deviceSignalReport", "data": {"devId": "cam"}}}
})";

inline json::Value parse_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  // On a parse failure the text is recorded in the test output and an empty Value is returned.
  return value ? std::move(*value) : json::Value();
}

inline json::Value test_fixture() {
  auto fixture = parse_fixture(kFixture);
  // parse_fixture checks the account beyond JSON syntax and explains any refusal through error().
  EXPECT_TRUE(fixture.has_value()) << fixture.error();
  return fixture ? std::move(*fixture) : json::Value();
}

// Each call builds a new Simulator, so changes made by one test never reach another.
inline Simulator make_simulator() {
  return Simulator(test_fixture(), [] { return kNow; });
}

// A request as zelo-api sends it, with the right bearer key unless told otherwise.
inline Request api_request(std::string method, std::string target, std::string body = "",
                           std::optional<std::string> authorization = std::string("Bearer ") + kKey) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  // std::nullopt sends no authorization header at all, which is distinct from an empty string; the
  // bearer test refuses both.
  request.authorization = std::move(authorization);
  request.user_agent = "zelo-api/1.0.0";
  // Only POST gets a JSON content type, so GET requests carry none.
  if (request.method == "POST") request.content_type = "application/json";
  request.body = std::move(body);
  return request;
}

inline Request admin_request(std::string method, std::string path, std::string body = "") {
  // Unlike api_request, this sets no authorization, user agent or content type.
  Request request;
  request.method = std::move(method);
  request.target = std::move(path);
  request.body = std::move(body);
  return request;
}

// {"properties":"<text>"}, as control sends it.
inline std::string control_body(std::string_view properties) {
  json::Value body = json::Value::object();
  // The properties text is stored as a JSON string, not an object. For example,
  // control_body(R"({"switch_led":true})") yields {"properties":"{\"switch_led\":true}"}.
  body["properties"] = properties;
  return json::to_compact(body);
}

// The same wrapping for capture_json / resolve_json.
inline std::string wrapped(std::string_view wrapper, const json::Value& inner) {
  json::Value body = json::Value::object();
  // The inner value is compacted to text first. For example, wrapped("capture_json",
  // {{"capture_type","PIC"}}) yields {"capture_json":"{\"capture_type\":\"PIC\"}"}.
  body[std::string(wrapper)] = json::to_compact(inner);
  return json::to_compact(body);
}

}  // namespace zelo::sim::testing
