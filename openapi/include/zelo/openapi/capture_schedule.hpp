#pragma once
// When a camera capture asks whether the captured media is ready.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "zelo/json/json.hpp"
#include "zelo/openapi/error.hpp"
#include "zelo/openapi/sleeper.hpp"

namespace zelo::openapi {

// An initial wait, a regular phase (a pause after each not-ready answer) and a
// final phase (a longer wait before each request).
struct CaptureSchedule {
  std::chrono::milliseconds initial_wait;
  std::chrono::milliseconds regular_pause;
  int regular_requests;
  std::chrono::milliseconds final_wait;
  int final_requests;
};

CaptureSchedule pic_schedule();
// Waits max(effective_duration, 5) + 2 seconds first, or 12 seconds without one.
CaptureSchedule video_schedule(std::optional<std::int64_t> effective_duration);

// Calls `resolve` on the schedule until an answer is ready or the requests are spent;
// gives the last answer, or the first error at once.
Result<json::Value> poll_until_ready(const CaptureSchedule& schedule, Sleeper& sleeper,
                                     const std::function<Result<json::Value>()>& resolve);

}  // namespace zelo::openapi
