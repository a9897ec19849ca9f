#include "ipc/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "command_wire.hpp"
#include "ipc/capture_params.hpp"
#include "ipc/capture_request.hpp"
#include "ipc/capture_schedule.hpp"

namespace zelo::cli {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::CommandWire;
using testing::RecordedRequest;
using testing::Reply;

json::Value parse_or_die(std::string_view text) { return json::parse(text).value(); }

std::vector<milliseconds> repeat(milliseconds wait, int times) { return std::vector<milliseconds>(times, wait); }

std::vector<milliseconds> concat(std::initializer_list<std::vector<milliseconds>> parts) {
  std::vector<milliseconds> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

bool is_resolve(const RecordedRequest& r) { return r.path.ends_with("/capture/resolve"); }

// --- parameters -----------------------------------------------------------------------

TEST(CaptureParams, ConsentIsGivenOnlyByTheTextOne) {
  EXPECT_TRUE(is_consent_given("1"));
  for (const char* text : {"0", "true", "yes", "01", " 1", "1 ", "", "１"}) {
    EXPECT_FALSE(is_consent_given(text)) << '"' << text << '"';
  }
}

TEST(CaptureParams, IntegersAreSignedDecimalDigitsWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"3", 3},
      {"+4", 4},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"abc", std::nullopt},
      {"2.5", std::nullopt},
      {"1e3", std::nullopt},
      {"ten", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int64(c.text), c.value) << '"' << c.text << '"';
}

// --- allocation, resolve bodies, readiness ------------------------------------------------

TEST(CaptureAllocation, IsReadLenientlyFromTheAllocateResult) {
  auto video = read_capture_allocation(
      parse_or_die(R"({"bucket":"b1","video_object_key":"v.mp4","image_object_key":"i.jpg",)"
                   R"("cover_image_object_key":"c.jpg","encryption_key":"k","video_duration_seconds_effective":9})"),
      CaptureKind::video);
  EXPECT_EQ(video.bucket, "b1");
  EXPECT_EQ(video.object_key, "v.mp4");
  EXPECT_EQ(video.cover_image_object_key, "c.jpg");
  EXPECT_EQ(video.encryption_key, "k");
  EXPECT_EQ(video.effective_duration, 9);

  auto picture = read_capture_allocation(
      parse_or_die(R"({"bucket":"b1","image_object_key":"i.jpg","cover_image_object_key":"c.jpg",)"
                   R"("video_duration_seconds_effective":9})"),
      CaptureKind::picture);
  EXPECT_EQ(picture.object_key, "i.jpg");
  EXPECT_EQ(picture.cover_image_object_key, std::nullopt);
  EXPECT_EQ(picture.effective_duration, std::nullopt);

  for (const char* text : {R"({"bucket":7,"video_object_key":null,"encryption_key":null,"cover_image_object_key":1})",
                           "[]", "null", R"("bucket")"}) {
    auto a = read_capture_allocation(parse_or_die(text), CaptureKind::video);
    EXPECT_EQ(a.bucket, "") << text;
    EXPECT_EQ(a.object_key, "") << text;
    EXPECT_EQ(a.cover_image_object_key, std::nullopt) << text;
    EXPECT_EQ(a.encryption_key, std::nullopt) << text;
  }
}

TEST(CaptureSchedule, VideoInitialWaitFollowsTheEffectiveDuration) {
  struct Case {
    const char* allocate_result;
    milliseconds wait;
  };
  const Case cases[] = {
      {R"({"video_duration_seconds_effective":3})", 7s},
      {R"({"video_duration_seconds_effective":5})", 7s},
      {R"({"video_duration_seconds_effective":6})", 8s},
      {R"({"video_duration_seconds_effective":10})", 12s},
      {R"({"video_duration_seconds_effective":-40})", 7s},
      {R"({"video_duration_seconds_effective":10.0})", 12s},
      {R"({"video_duration_seconds_effective":"10"})", 12s},
      {R"({"video_duration_seconds_effective":null})", 12s},
      {R"({"video_duration_seconds_effective":18446744073709551615})", 12s},
      {R"({})", 12s},
  };
  for (const auto& c : cases) {
    auto allocation = read_capture_allocation(parse_or_die(c.allocate_result), CaptureKind::video);
    EXPECT_EQ(video_initial_wait(allocation.effective_duration), c.wait) << c.allocate_result;
  }
  // The largest durations saturate instead of overflowing.
  EXPECT_GT(video_initial_wait(std::numeric_limits<std::int64_t>::max()), 1'000'000'000h);
}

TEST(CaptureResolve, ReadyUnlessStatusIsExactlyNotReady) {
  EXPECT_FALSE(is_capture_ready(parse_or_die(R"({"status":"NOT_READY","url":"x"})")));
  for (const char* text : {R"({"status":"READY"})", R"({"status":"not_ready"})", R"({"status":"NOT_READY "})",
                           R"({"status":null})", R"({"status":["NOT_READY"]})", R"({})", "null", R"("NOT_READY")"}) {
    EXPECT_TRUE(is_capture_ready(parse_or_die(text))) << text;
  }
}

TEST(CaptureResolve, BodiesCarryOptionalMembersOnlyWhenPresent) {
  struct Case {
    json::Value body;
    const char* compact;
  };
  const Case cases[] = {
      {build_pic_resolve_body("dev1", "b", "i.jpg", true, std::nullopt, std::nullopt),
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"bucket\":\"b\",)"
       R"(\"image_object_key\":\"i.jpg\",\"user_privacy_consent_accepted\":true}"})"},
      {build_pic_resolve_body("dev1", "", "", false, "k\"1", "home9"),
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"bucket\":\"\",)"
       R"(\"image_object_key\":\"\",\"user_privacy_consent_accepted\":false,)"
       R"(\"encryption_key\":\"k\\\"1\",\"home_id\":\"home9\"}"})"},
      {build_video_resolve_body("dev1", "b", "v.mp4", true, std::nullopt, std::nullopt, std::nullopt),
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"bucket\":\"b\",)"
       R"(\"video_object_key\":\"v.mp4\",\"user_privacy_consent_accepted\":true}"})"},
      {build_video_resolve_body("dev1", "b", "v.mp4", false, "c.jpg", "k", "h"),
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"bucket\":\"b\",)"
       R"(\"video_object_key\":\"v.mp4\",\"user_privacy_consent_accepted\":false,)"
       R"(\"cover_image_object_key\":\"c.jpg\",\"encryption_key\":\"k\",\"home_id\":\"h\"}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.body), c.compact);
}

// --- the conversation on the wire -------------------------------------------------------

// Answers the allocate request with `allocate_result`, and each resolve request with
// NOT_READY until the `ready_on`-th (1-based; 0: never ready).
void serve_capture(CommandWire& wire, std::string allocate_result, int ready_on,
                   std::shared_ptr<std::atomic<int>> resolves = std::make_shared<std::atomic<int>>(0)) {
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
    serve_capture(wire, c.allocate_result, 2);

    ASSERT_TRUE(wire.run(c.runner, c.args));

    auto requests = wire.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, c.allocate_body);
    EXPECT_EQ(requests[1].body, c.resolve_body);
    EXPECT_EQ(requests[2].body, c.resolve_body);
  }
}

TEST(CaptureWire, PollingFollowsTheScheduleUntilReadyOrSpent) {
  struct Case {
    const char* name;
    CommandRunner runner;
    std::vector<std::string> args;
    std::string allocate_result;
    int ready_on;  // 0: never
    std::vector<milliseconds> waits;
  };
  const Case cases[] = {
      {"picture ready at once", run_ipc_pic_fetch, {"d", "1"}, "{}", 1, {2s}},
      {"picture ready on the 4th", run_ipc_pic_fetch, {"d", "1"}, "{}", 4, concat({{2s}, repeat(2s, 3)})},
      {"picture ready on the last regular", run_ipc_pic_fetch, {"d", "1"}, "{}", 15,
       concat({{2s}, repeat(2s, 14)})},
      {"picture ready on the 2nd final", run_ipc_pic_fetch, {"d", "1"}, "{}", 17,
       concat({{2s}, repeat(2s, 15), repeat(3s, 2)})},
      {"picture never ready", run_ipc_pic_fetch, {"d", "1"}, "{}", 0,
       concat({{2s}, repeat(2s, 15), repeat(3s, 3)})},
      {"video ready at once", run_ipc_video_fetch, {"d", "5", "1"}, R"({"video_duration_seconds_effective":3})", 1,
       {7s}},
      {"video ready on the 61st", run_ipc_video_fetch, {"d", "5", "1"}, R"({"video_duration_seconds_effective":6})",
       61, concat({{8s}, repeat(2s, 60), {5s}})},
      {"video never ready", run_ipc_video_fetch, {"d", "5", "1"}, "{}", 0,
       concat({{12s}, repeat(2s, 60), repeat(5s, 3)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandWire wire;
    auto resolves = std::make_shared<std::atomic<int>>(0);
    serve_capture(wire, c.allocate_result, c.ready_on, resolves);

    auto result = wire.run(c.runner, c.args);

    ASSERT_TRUE(result) << result.error().message();
    const int expected_resolves = c.ready_on != 0 ? c.ready_on : (c.runner == run_ipc_pic_fetch ? 18 : 63);
    EXPECT_EQ(resolves->load(), expected_resolves);
    EXPECT_EQ(wire.server.requests().size(), static_cast<std::size_t>(expected_resolves) + 1);
    EXPECT_EQ(wire.waits.waits, c.waits);
    // The result holds the last answer, still NOT_READY when the budget ran out.
    EXPECT_EQ((*result)["resolve"]["n"], expected_resolves);
    EXPECT_EQ((*result)["resolve"]["status"], c.ready_on != 0 ? "READY" : "NOT_READY");
    EXPECT_TRUE(wire.retry_waits.waits.empty());
  }
}

TEST(CaptureWire, AnErrorOnTheFifthResolveEndsTheCommand) {
  CommandWire wire;
  auto resolves = std::make_shared<std::atomic<int>>(0);
  wire.server.set_handler([resolves](const RecordedRequest& r) {
    if (!is_resolve(r)) return Reply::success("{}");
    if (++*resolves == 5) return Reply::json(R"({"success":false,"code":40000901,"msg":"gone"})");
    return Reply::success(R"({"status":"NOT_READY"})");
  });

  auto result = wire.run(run_ipc_pic_fetch, {"dev1", "1"});

  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().api_error());
  EXPECT_EQ(result.error().api_error()->code, 40000901);
  EXPECT_EQ(resolves->load(), 5);
  EXPECT_EQ(wire.waits.waits, concat({{2s}, repeat(2s, 4)}));
}

TEST(CaptureWire, AnAllocateErrorSendsNoResolve) {
  CommandWire wire;
  wire.server.enqueue(Reply::json(R"({"success":false,"code":1010,"msg":"bad key"})"));

  auto result = wire.run(run_ipc_video_fetch, {"dev1", "5", "1"});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Zelo API error 1010: bad key");
  EXPECT_EQ(wire.server.requests().size(), 1u);
  EXPECT_TRUE(wire.waits.waits.empty());
}

TEST(CaptureWire, MalformedCountsFailBeforeAnyRequest) {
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

  auto r = testing::run_program({"ipc_pic_fetch", "dev1", "1"},
                                {{"ZELO_API_KEY", testing::kTestApiKey}, {"ZELO_BASE_URL", server.base_url()}});

  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(resolves->load(), 2);
  EXPECT_GE(r.elapsed, 3900ms);
  EXPECT_LT(r.elapsed, 15s);
  EXPECT_THAT(r.out, ::testing::HasSubstr(R"("status": "READY")"));
}

}  // namespace
}  // namespace zelo::cli
