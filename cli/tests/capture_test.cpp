// The camera commands on the wire: allocate, then resolve on the kind's schedule.
#include "ipc/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "command_wire.hpp"

namespace zelo::cli {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::CommandWire;
using testing::RecordedRequest;
using testing::Reply;

// The initial wait, `pauses` regular pauses, then `finals` final waits.
std::vector<milliseconds> schedule_waits(milliseconds initial, int pauses, milliseconds pause, int finals = 0,
                                milliseconds final_wait = {}) {
  // The result has 1 + pauses + finals entries; for example, schedule_waits(2s, 4, 2s) gives five
  // waits of 2 s.
  std::vector<milliseconds> out{initial};
  out.insert(out.end(), pauses, pause);
  out.insert(out.end(), finals, final_wait);
  return out;
}

// Resolve and allocate requests are told apart only by this path suffix.
bool is_resolve(const RecordedRequest& r) { return r.path.ends_with("/capture/resolve"); }

// Answers the allocate request with `allocate_result`, and each resolve request with
// NOT_READY until the `ready_on`-th (1-based; 0: never ready).
void serve_capture(CommandWire& wire, std::string allocate_result, int ready_on,
                   std::shared_ptr<std::atomic<int>> resolves = std::make_shared<std::atomic<int>>(0)) {
  // Every request that is not a resolve gets allocate_result. The shared counter lets the test
  // read the resolve count afterwards, and n in each answer shows which answer ended in the
  // result. Since n starts at 1, a ready_on of 0 never matches.
  wire.server.set_handler([allocate_result, ready_on, resolves](const RecordedRequest& r) {
    if (!is_resolve(r)) return Reply::success(allocate_result);
    int n = ++*resolves;
    if (n == ready_on) return Reply::success(R"({"status":"READY","n":)" + std::to_string(n) + "}");
    return Reply::success(R"({"status":"NOT_READY","n":)" + std::to_string(n) + "}");
  });
}

TEST(CaptureWire, PictureSendsAllocateThenResolveAndCombinesTheAnswers) {
  CommandWire wire;
  serve_capture(wire, R"({"bucket":"bk","image_object_key":"img/1.jpg","extra":[1]})", 1);

  // Ready on the first resolve, so only the initial 2 s wait is recorded, before that resolve.
  auto result = wire.run(run_ipc_pic_fetch, {"dev1", "1"});

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(json::to_compact(*result),
            R"({"allocate":{"bucket":"bk","image_object_key":"img/1.jpg","extra":[1]},)"
            R"("resolve":{"status":"READY","n":1}})");
  auto requests = wire.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1.0/end-user/ipc/dev1/capture/allocate");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/v1.0/end-user/ipc/dev1/capture/resolve");
  EXPECT_EQ(wire.waits.waits, std::vector<milliseconds>{2s});
}

TEST(CaptureWire, BodiesCarryTheParametersAndTheAllocation) {
  struct Case {
    CommandRunner runner;
    std::vector<std::string> args;
    std::string allocate_result;
    std::string allocate_body;
    std::string resolve_body;  // every resolve request sends the same
  };
  // The second case shows "yes" giving consent false, "+3" read as 3, and a fifth argument
  // ignored. The video cases pass a negative duration through unchanged.
  const Case cases[] = {
      {run_ipc_pic_fetch,
       {"dev1", "1"},
       R"({"bucket":"bk","image_object_key":"img/1.jpg","encryption_key":"ek"})",
       R"({"capture_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\"}"})",
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"bucket\":\"bk\",)"
       R"(\"image_object_key\":\"img/1.jpg\",\"user_privacy_consent_accepted\":true,\"encryption_key\":\"ek\"}"})"},
      // A null encryption key counts as absent; consent is only "1".
      {run_ipc_pic_fetch,
       {"dev1", "yes", "+3", "home9", "ignored"},
       R"({"bucket":"bk","image_object_key":"k","encryption_key":null})",
       R"({"capture_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"pic_count\":3,)"
       R"(\"home_id\":\"home9\"}"})",
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"bucket\":\"bk\",)"
       R"(\"image_object_key\":\"k\",\"user_privacy_consent_accepted\":false,\"home_id\":\"home9\"}"})"},
      {run_ipc_video_fetch,
       {"dev1", "-5", "1", "h7"},
       R"({"bucket":"bk","video_object_key":"v.mp4","cover_image_object_key":"c.jpg","encryption_key":"ek"})",
       R"({"capture_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",)"
       R"(\"video_duration_seconds\":-5,\"home_id\":\"h7\"}"})",
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"bucket\":\"bk\",)"
       R"(\"video_object_key\":\"v.mp4\",\"user_privacy_consent_accepted\":true,)"
       R"(\"cover_image_object_key\":\"c.jpg\",\"encryption_key\":\"ek\",\"home_id\":\"h7\"}"})"},
      // Missing members become empty texts or stay out.
      {run_ipc_video_fetch,
       {"dev1", "8", "0"},
       R"({"unrelated":true})",
       R"({"capture_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"video_duration_seconds\":8}"})",
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"bucket\":\"\",)"
       R"(\"video_object_key\":\"\",\"user_privacy_consent_accepted\":false}"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allocate_body);
    CommandWire wire;
    // Ready on the second resolve, so both resolve bodies can be compared, and they must match.
    serve_capture(wire, c.allocate_result, 2);

    ASSERT_TRUE(wire.run(c.runner, c.args));

    auto requests = wire.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, c.allocate_body);
    EXPECT_EQ(requests[1].body, c.resolve_body);
    EXPECT_EQ(requests[2].body, c.resolve_body);
  }
}

// Each command polls on its kind's schedule (see capture_schedule_test.cpp).
TEST(CaptureWire, PollingFollowsTheKindsScheduleUntilReadyOrSpent) {
  struct Case {
    const char* name;
    CommandRunner runner;
    std::vector<std::string> args;
    std::string allocate_result;
    int ready_on;  // 0: never
    std::vector<milliseconds> waits;
  };
  // The video cases differ in their first wait: 8 s when the allocate answer carries an effective
  // duration of 6, and 12 s when it carries none.
  const Case cases[] = {
      {"picture ready on the 2nd final", run_ipc_pic_fetch, {"d", "1"}, "{}", 17,
       schedule_waits(2s, 15, 2s, 2, 3s)},
      {"picture never ready", run_ipc_pic_fetch, {"d", "1"}, "{}", 0,
       schedule_waits(2s, 15, 2s, 3, 3s)},
      {"video ready on the 61st", run_ipc_video_fetch, {"d", "5", "1"}, R"({"video_duration_seconds_effective":6})",
       61, schedule_waits(8s, 60, 2s, 1, 5s)},
      {"video never ready", run_ipc_video_fetch, {"d", "5", "1"}, "{}", 0,
       schedule_waits(12s, 60, 2s, 3, 5s)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandWire wire;
    auto resolves = std::make_shared<std::atomic<int>>(0);
    serve_capture(wire, c.allocate_result, c.ready_on, resolves);

    auto result = wire.run(c.runner, c.args);

    ASSERT_TRUE(result) << result.error().message();
    // When never ready, the budget is 18 resolves for a picture and 63 for a video.
    const int expected_resolves = c.ready_on != 0 ? c.ready_on : (c.runner == run_ipc_pic_fetch ? 18 : 63);
    EXPECT_EQ(resolves->load(), expected_resolves);
    // One more request than resolves: the allocate.
    EXPECT_EQ(wire.server.requests().size(), static_cast<std::size_t>(expected_resolves) + 1);
    EXPECT_EQ(wire.waits.waits, c.waits);
    // The result holds the last answer, still NOT_READY when the budget ran out.
    EXPECT_EQ((*result)["resolve"]["n"], expected_resolves);
    EXPECT_EQ((*result)["resolve"]["status"], c.ready_on != 0 ? "READY" : "NOT_READY");
    // Polling waits are recorded apart from the client's retry back-off, which must stay unused
    // here.
    EXPECT_TRUE(wire.retry_waits.waits.empty());
  }
}

TEST(CaptureWire, AnErrorOnTheFifthResolveEndsTheCommand) {
  CommandWire wire;
  auto resolves = std::make_shared<std::atomic<int>>(0);
  wire.server.set_handler([resolves](const RecordedRequest& r) {
    if (!is_resolve(r)) return Reply::success("{}");
    // The fifth resolve answers with a failed envelope. Polling stops there with the API error and
    // its code, after the initial wait and four pauses.
    if (++*resolves == 5) return Reply::json(R"({"success":false,"code":40000901,"msg":"gone"})");
    return Reply::success(R"({"status":"NOT_READY"})");
  });

  auto result = wire.run(run_ipc_pic_fetch, {"dev1", "1"});

  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().api_error());
  EXPECT_EQ(result.error().api_error()->code, 40000901);
  EXPECT_EQ(resolves->load(), 5);
  EXPECT_EQ(wire.waits.waits, schedule_waits(2s, 4, 2s));
}

TEST(CaptureWire, AnAllocateErrorSendsNoResolve) {
  CommandWire wire;
  // The allocate fails, so neither the initial wait nor any resolve follows.
  wire.server.enqueue(Reply::json(R"({"success":false,"code":1010,"msg":"bad key"})"));

  auto result = wire.run(run_ipc_video_fetch, {"dev1", "5", "1"});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Zelo API error 1010: bad key");
  EXPECT_EQ(wire.server.requests().size(), 1u);
  EXPECT_TRUE(wire.waits.waits.empty());
}

TEST(CaptureWire, MalformedCountsFailBeforeAnyRequest) {
  // "99999999999999999999" exceeds int64, and an empty count is refused like any other
  // non-integer.
  const testing::RejectedCommand cases[] = {
      {{"ipc_pic_fetch", "dev1", "1", "abc"}, "pic_count must be an integer", 1},
      {{"ipc_pic_fetch", "dev1", "1", "2.5", "home9"}, "pic_count must be an integer", 1},
      {{"ipc_pic_fetch", "dev1", "1", ""}, "pic_count must be an integer", 1},
      {{"ipc_video_fetch", "dev1", "ten", "1"}, "duration must be an integer", 1},
      {{"ipc_video_fetch", "dev1", "99999999999999999999", "1"}, "duration must be an integer", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    testing::expect_rejected_before_sending(c);
  }
}

// The one run against the real clock: ready on the second resolve, so about 2 s + 2 s.
TEST(CaptureEndToEnd, PictureTimingsHoldWithARealClock) {
  testing::FakeHttpServer server;
  auto resolves = std::make_shared<std::atomic<int>>(0);
  server.set_handler([resolves](const RecordedRequest& r) {
    if (!is_resolve(r)) return Reply::success(R"({"bucket":"b"})");
    return Reply::success(++*resolves >= 2 ? R"({"status":"READY"})" : R"({"status":"NOT_READY"})");
  });

  // Runs the whole program against the real clock: the initial 2 s plus one 2 s pause make about 4
  // s. The lower bound leaves 100 ms of slack, and the upper one is generous for slow machines.
  auto r = testing::run_program({"ipc_pic_fetch", "dev1", "1"},
                                {{"ZELO_API_KEY", testing::kTestApiKey}, {"ZELO_BASE_URL", server.base_url()}});

  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(resolves->load(), 2);
  EXPECT_GE(r.elapsed, 3900ms);
  EXPECT_LT(r.elapsed, 15s);
  // The printed output puts a blank after each colon.
  EXPECT_THAT(r.out, ::testing::HasSubstr(R"("status": "READY")"));
}

}  // namespace
}  // namespace zelo::cli
