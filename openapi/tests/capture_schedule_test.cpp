// When the camera commands ask whether the media is ready: the schedules and the polling
// loop over a scripted resolve, with the waits recorded.
#include "zelo/openapi/capture_schedule.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "support/recording_sleeper.hpp"

namespace zelo::openapi {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::RecordingSleeper;

std::vector<milliseconds> repeat(milliseconds wait, int times) { return std::vector<milliseconds>(times, wait); }

std::vector<milliseconds> concat(std::initializer_list<std::vector<milliseconds>> parts) {
  std::vector<milliseconds> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(CaptureSchedule, VideoInitialWaitFollowsTheEffectiveDuration) {
  const std::pair<std::optional<std::int64_t>, milliseconds> cases[] = {
      {3, 7s}, {5, 7s}, {6, 8s}, {10, 12s}, {-40, 7s}, {std::nullopt, 12s},
  };
  for (const auto& [duration, wait] : cases) EXPECT_EQ(video_schedule(duration).initial_wait, wait);
  // The largest durations saturate instead of overflowing.
  EXPECT_GT(video_schedule(std::numeric_limits<std::int64_t>::max()).initial_wait, 1'000'000'000h);
}

// Answers NOT_READY until the `ready_on`-th call (1-based; 0: never ready), each answer
// numbered; `failing_on` answers with an error instead.
struct ScriptedResolve {
  int ready_on = 0;
  int failing_on = 0;
  int calls = 0;

  Result<json::Value> operator()() {
    ++calls;
    if (calls == failing_on) return fail("gone");
    json::Value answer = json::Value::object();
    answer["status"] = calls == ready_on ? "READY" : "NOT_READY";
    answer["n"] = calls;
    return answer;
  }
};

TEST(PollUntilReady, FollowsTheScheduleUntilReadyOrSpent) {
  struct Case {
    const char* name;
    CaptureSchedule schedule;
    int ready_on;  // 0: never
    std::vector<milliseconds> waits;
  };
  const Case cases[] = {
      {"picture ready at once", pic_schedule(), 1, {2s}},
      {"picture ready on the 4th", pic_schedule(), 4, concat({{2s}, repeat(2s, 3)})},
      {"picture ready on the last regular", pic_schedule(), 15, concat({{2s}, repeat(2s, 14)})},
      {"picture ready on the 2nd final", pic_schedule(), 17, concat({{2s}, repeat(2s, 15), repeat(3s, 2)})},
      {"picture never ready", pic_schedule(), 0, concat({{2s}, repeat(2s, 15), repeat(3s, 3)})},
      {"video ready at once", video_schedule(3), 1, {7s}},
      {"video ready on the 61st", video_schedule(6), 61, concat({{8s}, repeat(2s, 60), {5s}})},
      {"video never ready", video_schedule(std::nullopt), 0, concat({{12s}, repeat(2s, 60), repeat(5s, 3)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSleeper sleeper;
    ScriptedResolve resolve{c.ready_on};
    auto result = poll_until_ready(c.schedule, sleeper, std::ref(resolve));

    ASSERT_TRUE(result) << result.error().message();
    const int expected_calls = c.ready_on != 0 ? c.ready_on : c.schedule.regular_requests + c.schedule.final_requests;
    EXPECT_EQ(resolve.calls, expected_calls);
    EXPECT_EQ(sleeper.waits, c.waits);
    // The last answer, still NOT_READY when the requests ran out.
    EXPECT_EQ((*result)["n"], expected_calls);
    EXPECT_EQ((*result)["status"], c.ready_on != 0 ? "READY" : "NOT_READY");
  }
}

TEST(PollUntilReady, AnErrorEndsThePollingAtOnce) {
  // Waits before the call that fails: the initial one, a pause after each earlier call
  // of the regular phase, and in the final phase one before each call.
  for (auto [failing_on, waits] : {std::pair{1, 1}, {5, 5}, {16, 17}, {18, 19}}) {
    SCOPED_TRACE(failing_on);
    RecordingSleeper sleeper;
    ScriptedResolve resolve{0, failing_on};
    auto result = poll_until_ready(pic_schedule(), sleeper, std::ref(resolve));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "gone");
    EXPECT_EQ(resolve.calls, failing_on);
    EXPECT_EQ(sleeper.waits.size(), static_cast<std::size_t>(waits));
  }
}

}  // namespace
}  // namespace zelo::openapi
