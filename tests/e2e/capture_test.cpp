// Camera captures of the built zelo-api against zelo-sim. These wait for real: the
// simulator answers "NOT_READY" twice per capture, so each run takes several seconds.

#include <gtest/gtest.h>

#include "sim_server.hpp"
#include "support/child_process.hpp"

namespace zelo::e2e {
namespace {

using testing::ProgramResult;
using testing::run_program;
using namespace std::chrono_literals;

std::vector<std::string> resolve_answers(SimServer& sim) {
  std::vector<std::string> statuses;
  for (const json::Value& request : sim.requests_to("POST", "/v1.0/end-user/ipc/camera-01/capture/resolve")) {
    statuses.push_back(std::to_string(request.value("status", 0u)));
  }
  return statuses;
}

TEST(CaptureTest, SnapshotPollsUntilTheMediaIsReady) {
  SimServer sim;
  const ProgramResult r = run_program({"ipc_pic_fetch", "camera-01", "1"}, sim.env(), std::nullopt, 40s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto result = json::parse(r.out);
  ASSERT_TRUE(result.has_value()) << r.out;
  EXPECT_EQ((*result)["allocate"].value("bucket", ""), "zelo-sim-media");
  EXPECT_EQ((*result)["resolve"].value("status", ""), "READY");
  EXPECT_EQ((*result)["resolve"]["image_urls"].size(), 1u) << r.out;
  // Two "NOT_READY" answers, 2 s apart after the first 2 s wait.
  EXPECT_EQ(resolve_answers(sim).size(), 3u);
  EXPECT_GE(r.elapsed, 6s);
}

TEST(CaptureTest, VideoWaitsForTheRecordingAndReturnsItsMedia) {
  SimServer sim;
  const ProgramResult r = run_program({"ipc_video_fetch", "camera-01", "5", "1"}, sim.env(), std::nullopt, 50s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto result = json::parse(r.out);
  ASSERT_TRUE(result.has_value()) << r.out;
  EXPECT_EQ((*result)["allocate"].value("video_duration_seconds_effective", 0), 5);
  EXPECT_EQ((*result)["resolve"].value("status", ""), "READY") << r.out;
  EXPECT_EQ(resolve_answers(sim).size(), 3u);
}

}  // namespace
}  // namespace zelo::e2e
