/*
 * Sets the waits for polling a capture's resolve step and runs that poll through a Sleeper. A
 * picture gets a fixed schedule. A video's first wait follows the effective duration the server
 * reported.
 */
#include "zelo/openapi/capture_schedule.hpp"

#include <algorithm>
#include <limits>

#include "zelo/openapi/capture_request.hpp"

namespace zelo::openapi {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

milliseconds video_initial_wait(std::optional<std::int64_t> effective_duration) {
  if (!effective_duration) return seconds(12);
  // The duration comes from the server: saturate rather than overflow.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<milliseconds::rep>::max() / 1000 - 2;
  // Effective 30 gives 32 s, 3 is raised to 5 and gives 7 s, absent gives 12 s. The cap keeps the
  // +2 and the conversion to milliseconds from overflowing.
  const std::int64_t wait = std::min(std::max<std::int64_t>(*effective_duration, 5), kMaxSeconds) + 2;
  return seconds(wait);
}

}  // namespace

CaptureSchedule pic_schedule() { return {seconds(2), seconds(2), 15, seconds(3), 3}; }

CaptureSchedule video_schedule(std::optional<std::int64_t> effective_duration) {
  return {video_initial_wait(effective_duration), seconds(2), 60, seconds(5), 3};
}

Result<json::Value> poll_until_ready(const CaptureSchedule& schedule, Sleeper& sleeper,
                                     const std::function<Result<json::Value>()>& resolve) {
  sleeper.sleep(schedule.initial_wait);
  // Returned as it is only when both request counts are zero.
  Result<json::Value> answer = json::Value();
  for (int i = 0; i < schedule.regular_requests; ++i) {
    answer = resolve();
    // The first error or ready answer ends the poll; a pause follows every regular request,
    // including the last.
    if (!answer || is_capture_ready(*answer)) return answer;
    sleeper.sleep(schedule.regular_pause);
  }
  for (int i = 0; i < schedule.final_requests; ++i) {
    // The final phase waits before each request instead of after it.
    sleeper.sleep(schedule.final_wait);
    answer = resolve();
    if (!answer || is_capture_ready(*answer)) return answer;
  }
  // All requests spent: the last NOT_READY answer is returned as a success.
  return answer;
}

}  // namespace zelo::openapi
