// Camera captures: allocation, resolve answers turning ready, and refusals.

#include <gtest/gtest.h>

#include "sim_support.hpp"

namespace zelo::sim {
namespace {

using namespace testing;

// The camera in these paths is the fixture device "cam". Allocation and resolve are both POSTs.
const std::string kAllocate = "/v1.0/end-user/ipc/cam/capture/allocate";
const std::string kResolve = "/v1.0/end-user/ipc/cam/capture/resolve";

// Parses the answer body of any POST without checking the HTTP status, because refusals are told
// apart by their JSON code member.
json::Value post(Simulator& sim, const std::string& target, const std::string& body) {
  return parse_json(sim.handle(api_request("POST", target, body)).body);
}

// Sends the capture object under capture_json and checks success, so a refused allocation fails
// the calling test here. It returns only the result member.
json::Value allocate(Simulator& sim, const json::Value& capture) {
  const json::Value body = post(sim, kAllocate, wrapped("capture_json", capture));
  EXPECT_EQ(body["success"], true) << body;
  return body["result"];
}

// The resolve request zelo-api builds from an allocation.
json::Value resolve_request(const json::Value& allocation, bool video, bool consent = true) {
  // A resolve needs the bucket, the object key that matches the type, for video also the cover
  // key, and the encryption key from the allocation. Consent defaults to accepted so that tests
  // only pass false on purpose.
  json::Value request = {{"device_id", "cam"}, {"capture_type", video ? "VIDEO" : "PIC"}};
  request["bucket"] = allocation["bucket"];
  const char* key = video ? "video_object_key" : "image_object_key";
  request[key] = allocation[key];
  request["user_privacy_consent_accepted"] = consent;
  if (video) request["cover_image_object_key"] = allocation["cover_image_object_key"];
  request["encryption_key"] = allocation["encryption_key"];
  return request;
}

// With the default of 2 not-ready answers, the third resolve turns READY. That answer carries one
// image URL per requested picture, 2 here, and later resolves keep answering READY.
TEST(CapturesTest, PictureTurnsReadyAfterTheNotReadyAnswers) {
  Simulator sim = make_simulator();
  const json::Value allocation = allocate(sim, {{"device_id", "cam"}, {"capture_type", "PIC"}, {"pic_count", 2}});
  EXPECT_EQ(allocation["bucket"], "bkt");
  EXPECT_TRUE(allocation["image_object_key"].is_string());
  // The allocation hands out a 32-character encryption key, which resolve later has to send back
  // unchanged.
  EXPECT_EQ(allocation["encryption_key"].get<std::string>().size(), 32u);
  EXPECT_FALSE(allocation.contains("video_object_key"));

  const std::string resolve = wrapped("resolve_json", resolve_request(allocation, false));
  EXPECT_EQ(post(sim, kResolve, resolve)["result"], parse_json(R"({"status":"NOT_READY"})"));
  EXPECT_EQ(post(sim, kResolve, resolve)["result"], parse_json(R"({"status":"NOT_READY"})"));
  const json::Value ready = post(sim, kResolve, resolve)["result"];
  EXPECT_EQ(ready["status"], "READY");
  ASSERT_EQ(ready["image_urls"].size(), 2u);
  EXPECT_TRUE(ready["image_urls"][1].get<std::string>().starts_with("https://media.invalid/bkt/"));
  EXPECT_EQ(post(sim, kResolve, resolve)["result"]["status"], "READY");  // stays ready
}

TEST(CapturesTest, TheNotReadyCountIsSetThroughTheAdminApi) {
  Simulator sim = make_simulator();
  const json::Value allocation = allocate(sim, {{"device_id", "cam"}, {"capture_type", "PIC"}});
  const std::string resolve = wrapped("resolve_json", resolve_request(allocation, false));
  EXPECT_EQ(post(sim, kResolve, resolve)["result"]["status"], "NOT_READY");

  // Applies from the next resolve on, to a capture already under way too.
  sim.handle(admin_request("POST", "/_sim/captures", R"({"not_ready_answers":0})"));
  EXPECT_EQ(post(sim, kResolve, resolve)["result"]["status"], "READY");

  // Setting 20 and then allocating fresh gives exactly 20 NOT_READY answers, with READY on the
  // 21st resolve.
  sim.handle(admin_request("POST", "/_sim/captures", R"({"not_ready_answers":20})"));
  const json::Value slow = allocate(sim, {{"device_id", "cam"}, {"capture_type", "PIC"}});
  const std::string slow_resolve = wrapped("resolve_json", resolve_request(slow, false));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(post(sim, kResolve, slow_resolve)["result"]["status"], "NOT_READY") << i;
  EXPECT_EQ(post(sim, kResolve, slow_resolve)["result"]["status"], "READY");
}

// The video asks for 30 seconds, and the effective duration is capped at 10. The home_id given at
// allocation must be sent again at resolve, since another home_id is refused in the malformed
// cases.
TEST(CapturesTest, VideoAllocationCarriesCoverAndEffectiveDuration) {
  Simulator sim = make_simulator();
  const json::Value allocation = allocate(
      sim, {{"device_id", "cam"}, {"capture_type", "VIDEO"}, {"video_duration_seconds", 30}, {"home_id", "h2"}});
  EXPECT_EQ(allocation["video_duration_seconds_effective"], 10);  // the camera's longest clip
  EXPECT_TRUE(allocation["cover_image_object_key"].is_string());

  json::Value request = resolve_request(allocation, true);
  request["home_id"] = "h2";
  const std::string resolve = wrapped("resolve_json", request);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(post(sim, kResolve, resolve)["result"]["status"], "NOT_READY");
  const json::Value ready = post(sim, kResolve, resolve)["result"];
  EXPECT_EQ(ready["duration_seconds"], 10);
  EXPECT_TRUE(ready["video_url"].get<std::string>().ends_with(".mp4"));
  EXPECT_TRUE(ready["cover_image_url"].is_string());
}

TEST(CapturesTest, RefusesMalformedOrUnknownCaptures) {
  Simulator sim = make_simulator();
  const json::Value pic = allocate(sim, {{"device_id", "cam"}, {"capture_type", "PIC"}});
  const json::Value good = resolve_request(pic, false);
  // Copies the valid resolve request, swaps one member, and wraps it, so each case differs from a
  // good request in exactly that member.
  const auto changed = [&](const char* name, json::Value value) {
    json::Value request = good;
    request[name] = std::move(value);
    return wrapped("resolve_json", request);
  };
  struct Case {
    std::string target;
    std::string body;
    std::int64_t code;
  };
  // Withheld consent gives kConsentRequired. Any key, bucket or capture type that does not match a
  // stored capture gives kCaptureNotFound, so a PIC capture cannot be resolved as VIDEO. A wrong
  // encryption key, device or home, an empty resolve, a GIF type, a pic_count of 0 or 4, a video
  // without a duration, or text that is not JSON gives kParamIllegal.
  const std::vector<Case> cases = {
      {kResolve, changed("user_privacy_consent_accepted", false), kConsentRequired},
      {kResolve, changed("image_object_key", "captures/cam/999.jpg"), kCaptureNotFound},
      {kResolve, changed("bucket", "other"), kCaptureNotFound},
      {kResolve, changed("capture_type", "VIDEO"), kCaptureNotFound},
      {kResolve, changed("encryption_key", "0000"), kParamIllegal},
      {kResolve, changed("device_id", "lamp"), kParamIllegal},
      {kResolve, changed("home_id", "1"), kParamIllegal},
      {kResolve, R"({"resolve_json":{}})", kParamIllegal},
      {kAllocate, wrapped("capture_json", {{"device_id", "cam"}, {"capture_type", "GIF"}}), kParamIllegal},
      {kAllocate, wrapped("capture_json", {{"device_id", "cam"}, {"capture_type", "PIC"}, {"pic_count", 0}}),
       kParamIllegal},
      {kAllocate, wrapped("capture_json", {{"device_id", "cam"}, {"capture_type", "PIC"}, {"pic_count", 4}}),
       kParamIllegal},
      {kAllocate, wrapped("capture_json", {{"device_id", "cam"}, {"capture_type", "VIDEO"}}), kParamIllegal},
      {kAllocate, R"({"capture_json":"not json"})", kParamIllegal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post(sim, c.target, c.body)["code"], c.code);
  }
}

// The first capture plus kMaxCaptures more exceed the limit by one. The oldest is dropped, so
// resolving it gives kCaptureNotFound.
TEST(CapturesTest, OnlyTheNewestCapturesAreKept) {
  Simulator sim = make_simulator();
  const json::Value first = allocate(sim, {{"device_id", "cam"}, {"capture_type", "PIC"}});
  for (std::size_t i = 0; i < CaptureBook::kMaxCaptures; ++i) allocate(sim, {{"device_id", "cam"}, {"capture_type", "PIC"}});
  EXPECT_EQ(post(sim, kResolve, wrapped("resolve_json", resolve_request(first, false)))["code"], kCaptureNotFound);
}

}  // namespace
}  // namespace zelo::sim
