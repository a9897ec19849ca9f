// The camera commands' request bodies and what they read from the answers.
#include "zelo/openapi/capture_request.hpp"

#include <gtest/gtest.h>

namespace zelo::openapi {
namespace {

// Unwraps the parse result directly; every text passed here is valid JSON.
json::Value parse_or_die(std::string_view text) { return json::parse(text).value(); }

// Builds an order for device "dev1" with no count or duration set; the caller adds those where a
// case needs them.
CaptureOrder order_of(CaptureKind kind, bool consent, std::optional<std::string_view> home_id = std::nullopt) {
  CaptureOrder order;
  order.kind = kind;
  order.device_id = "dev1";
  order.consent = consent;
  order.home_id = home_id;
  return order;
}

TEST(CaptureAllocation, IsReadLenientlyFromTheAllocateResult) {
  auto video = read_capture_allocation(
      parse_or_die(R"({"bucket":"b1","video_object_key":"v.mp4","image_object_key":"i.jpg",)"
                   R"("cover_image_object_key":"c.jpg","encryption_key":"k","video_duration_seconds_effective":9})"),
      CaptureKind::video);
  EXPECT_EQ(video.bucket, "b1");
  // For a video, object_key comes from video_object_key; the image key in the same answer is
  // ignored.
  EXPECT_EQ(video.object_key, "v.mp4");
  EXPECT_EQ(video.cover_image_object_key, "c.jpg");
  EXPECT_EQ(video.encryption_key, "k");
  EXPECT_EQ(video.effective_duration, 9);

  // For a picture, object_key comes from image_object_key, and the cover key and duration are
  // dropped even when present.
  auto picture = read_capture_allocation(
      parse_or_die(R"({"bucket":"b1","image_object_key":"i.jpg","cover_image_object_key":"c.jpg",)"
                   R"("video_duration_seconds_effective":9})"),
      CaptureKind::picture);
  EXPECT_EQ(picture.object_key, "i.jpg");
  EXPECT_EQ(picture.cover_image_object_key, std::nullopt);
  EXPECT_EQ(picture.effective_duration, std::nullopt);

  // Wrong member types, nulls and non-object roots each give empty strings and nullopt instead of
  // an error.
  for (const char* text : {R"({"bucket":7,"video_object_key":null,"encryption_key":null,"cover_image_object_key":1})",
                           "[]", "null", R"("bucket")"}) {
    auto a = read_capture_allocation(parse_or_die(text), CaptureKind::video);
    EXPECT_EQ(a.bucket, "") << text;
    EXPECT_EQ(a.object_key, "") << text;
    EXPECT_EQ(a.cover_image_object_key, std::nullopt) << text;
    EXPECT_EQ(a.encryption_key, std::nullopt) << text;
  }
}

TEST(CaptureAllocation, TheEffectiveDurationIsAnIntegerWithinSixtyFourBits) {
  // Only an integer JSON number within int64 is taken. 10.0 is refused although its value is
  // whole, a quoted number is refused, and 2^64-1 is refused as out of range; negative values pass
  // through.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"-40", -40},
      {"9223372036854775807", INT64_MAX},
      {"10.0", std::nullopt},
      {R"("10")", std::nullopt},
      {"null", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (const auto& [member, duration] : cases) {
    auto allocation = read_capture_allocation(
        parse_or_die(std::string(R"({"video_duration_seconds_effective":)") + member + "}"), CaptureKind::video);
    EXPECT_EQ(allocation.effective_duration, duration) << member;
  }
  // An absent member leaves the duration unset.
  EXPECT_EQ(read_capture_allocation(parse_or_die("{}"), CaptureKind::video).effective_duration, std::nullopt);
}

TEST(CaptureResolve, ReadyUnlessStatusIsExactlyNotReady) {
  EXPECT_FALSE(is_capture_ready(parse_or_die(R"({"status":"NOT_READY","url":"x"})")));
  // Every other case counts as ready: a different case, a trailing blank, a null or array status,
  // a missing status, or a root that is not an object.
  for (const char* text : {R"({"status":"READY"})", R"({"status":"not_ready"})", R"({"status":"NOT_READY "})",
                           R"({"status":null})", R"({"status":["NOT_READY"]})", R"({})", "null", R"("NOT_READY")"}) {
    EXPECT_TRUE(is_capture_ready(parse_or_die(text))) << text;
  }
}

// The inner request is serialised as a string under capture_json, so home_id's quote is escaped
// twice. A negative pic_count and a zero duration are still written, and pic_count is left out of
// a video body.
TEST(CaptureAllocate, BodiesCarryTheCountOrDurationAndTheHomeWhenGiven) {
  CaptureOrder picture = order_of(CaptureKind::picture, true);
  CaptureOrder counted = order_of(CaptureKind::picture, false, "home9");
  counted.pic_count = -3;
  CaptureOrder video = order_of(CaptureKind::video, true, "h\"7");
  video.duration = 0;
  video.pic_count = 4;  // not a video member
  // Member order is device_id, capture_type, then the count or duration, then home_id.
  const std::pair<CaptureOrder, const char*> cases[] = {
      {picture, R"({"capture_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\"}"})"},
      {counted, R"({"capture_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"pic_count\":-3,)"
                R"(\"home_id\":\"home9\"}"})"},
      {video, R"({"capture_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"video_duration_seconds\":0,)"
              R"(\"home_id\":\"h\\\"7\"}"})"},
  };
  for (const auto& [order, compact] : cases) EXPECT_EQ(json::to_compact(build_allocate_body(order)), compact);
}

TEST(CaptureResolve, BodiesCarryOptionalMembersOnlyWhenPresent) {
  // Fields in order: bucket, object_key, cover_image_object_key, encryption_key,
  // effective_duration.
  CaptureAllocation bare{"b", "i.jpg", std::nullopt, std::nullopt, std::nullopt};
  // Empty bucket and key are still written as empty strings, while an absent key is omitted.
  CaptureAllocation keyed{"", "", std::nullopt, "k\"1", std::nullopt};
  CaptureAllocation full_video{"b", "v.mp4", "c.jpg", "k", 9};
  struct Case {
    CaptureOrder order;
    CaptureAllocation allocation;
    const char* compact;
  };
  // The object key is written under image_object_key or video_object_key by kind. Consent always
  // follows it. Then cover, encryption_key and home_id are written only when present, and
  // effective_duration never is.
  const Case cases[] = {
      {order_of(CaptureKind::picture, true), bare,
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"bucket\":\"b\",)"
       R"(\"image_object_key\":\"i.jpg\",\"user_privacy_consent_accepted\":true}"})"},
      {order_of(CaptureKind::picture, false, "home9"), keyed,
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"PIC\",\"bucket\":\"\",)"
       R"(\"image_object_key\":\"\",\"user_privacy_consent_accepted\":false,)"
       R"(\"encryption_key\":\"k\\\"1\",\"home_id\":\"home9\"}"})"},
      {order_of(CaptureKind::video, true), CaptureAllocation{"b", "v.mp4", std::nullopt, std::nullopt, std::nullopt},
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"bucket\":\"b\",)"
       R"(\"video_object_key\":\"v.mp4\",\"user_privacy_consent_accepted\":true}"})"},
      {order_of(CaptureKind::video, false, "h"), full_video,
       R"({"resolve_json":"{\"device_id\":\"dev1\",\"capture_type\":\"VIDEO\",\"bucket\":\"b\",)"
       R"(\"video_object_key\":\"v.mp4\",\"user_privacy_consent_accepted\":false,)"
       R"(\"cover_image_object_key\":\"c.jpg\",\"encryption_key\":\"k\",\"home_id\":\"h\"}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(build_resolve_body(c.order, c.allocation)), c.compact);
}

}  // namespace
}  // namespace zelo::openapi
