#pragma once
// Camera captures: allocation of a storage location, then resolve answers that turn
// from "NOT_READY" to ready after the fixture's number of not-ready answers.

#include <cstdint>
#include <deque>
#include <string>

#include "envelope.hpp"
#include "zelo/json/json.hpp"

namespace zelo::sim {

class CaptureBook {
 public:
  // `settings` is the fixture's "captures" object.
  explicit CaptureBook(const json::Value& settings) : settings_(settings) {}

  // Body {"capture_json":"<capture request text>"} for `device` (a fixture device).
  Outcome allocate(const json::Value& device, const json::Value& body);

  // Body {"resolve_json":"<resolve request text>"}; counts one resolve of the capture.
  Outcome resolve(const json::Value& device, const json::Value& body, std::uint64_t now_ms);

  // How many resolves of a capture answer "NOT_READY" before it is ready; applies to
  // every later resolve, of existing captures too.
  std::uint64_t not_ready_answers() const { return settings_["not_ready_answers"].get<std::uint64_t>(); }
  void set_not_ready_answers(std::uint64_t count) { settings_["not_ready_answers"] = count; }

  // The oldest captures are forgotten beyond this many.
  static constexpr std::size_t kMaxCaptures = 256;

 private:
  struct Capture {
    std::string device_id;
    bool video = false;
    std::string object_key;
    std::string cover_key;
    std::string encryption_key;
    std::int64_t pic_count = 1;
    std::int64_t seconds = 0;
    std::uint64_t resolves = 0;
  };

  json::Value ready_answer(const Capture& capture, std::uint64_t now_ms) const;

  json::Value settings_;
  std::deque<Capture> captures_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zelo::sim
