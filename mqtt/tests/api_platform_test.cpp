// The bridge's OpenAPI platform: no retry-after holds a request longer than the cap.

#include "api_platform.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "zelo/openapi/http_transport.hpp"

namespace zelo::mqtt {
namespace {

using namespace std::chrono_literals;

// Records each requested wait instead of sleeping, so the test reads back exactly which durations
// got through the cap.
class RecordingSleeper final : public openapi::Sleeper {
 public:
  void sleep(std::chrono::milliseconds duration) override { waits.push_back(duration); }
  std::vector<std::chrono::milliseconds> waits;
};

// Answers 429 with each retry-after in turn, then success.
class BusyTransport final : public openapi::HttpTransport {
 public:
  // The queue is consumed front first: each send answers one 429 while strings remain, so three
  // strings give three 429s before the 200.
  explicit BusyTransport(std::deque<std::string> retry_after) : retry_after_(std::move(retry_after)) {}
  std::expected<openapi::HttpResponse, openapi::TransportFailure> send(
      const openapi::HttpRequest& request, const openapi::BodyWanted& body_wanted) override {
    openapi::HttpResponse response;
    response.url = request.url;
    response.body_read = true;
    // Once every retry-after is used up, the answer is a success whose result is true, which lets
    // control succeed.
    if (retry_after_.empty()) {
      response.status = 200;
      response.body = R"({"success":true,"result":true})";
    } else {
      response.status = 429;
      response.retry_after = std::move(retry_after_.front());
      retry_after_.pop_front();
    }
    // Follows the client's choice: a status for which no body is wanted gets an empty body.
    if (!body_wanted(response.status)) response.body.clear();
    return response;
  }

 private:
  std::deque<std::string> retry_after_;
};

TEST(ApiPlatformTest, EveryRetryAfterWaitIsCappedAtSixtySeconds) {
  RecordingSleeper taken;
  // The cap wraps the recorder, and both the client and the platform get the capped sleeper, so
  // each wait they make passes through the cap.
  CappedSleeper capped(kMaxRetryWait, taken);
  auto api = openapi::ApiClient::with_transport(
      "https://openapi.example", std::make_unique<BusyTransport>(std::deque<std::string>{"5", "3600", "99999999999"}),
      capped);
  ApiPlatform platform(api, capped);
  ASSERT_TRUE(platform.control("plug-01", json::Value{{"switch_1", true}}));
  // "5" passes unchanged, while "3600" and the far larger value are both cut to 60 s.
  EXPECT_EQ(taken.waits, (std::vector<std::chrono::milliseconds>{5s, 60s, 60s}));
  EXPECT_EQ(kMaxRetryWait, 60s);
}

// Records each request's URL and answers success.
class RecordingTransport final : public openapi::HttpTransport {
 public:
  std::expected<openapi::HttpResponse, openapi::TransportFailure> send(
      const openapi::HttpRequest& request, const openapi::BodyWanted& body_wanted) override {
    urls.push_back(request.url);
    openapi::HttpResponse response;
    response.url = request.url;
    response.body_read = true;
    response.status = 200;
    response.body = R"({"success":true,"result":{}})";
    if (!body_wanted(response.status)) response.body.clear();
    return response;
  }
  std::vector<std::string> urls;
};

TEST(ApiPlatformTest, IdsFromThePlatformArePercentEncodedPathSegments) {
  EXPECT_EQ(path_segment("plug-01"), "plug-01");
  // Slash, plus and hash are encoded, so an id cannot add path segments or begin a query or
  // fragment.
  EXPECT_EQ(path_segment("plug/02+#"), "plug%2F02%2B%23");
  EXPECT_EQ(path_segment("a b?c%"), "a%20b%3Fc%25");
  // Dots are encoded only when the whole segment is dots: ".." becomes %2E%2E, while "../x" below
  // keeps its dots and only its slash is encoded.
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  // Each byte of a multibyte UTF-8 sequence is encoded on its own, in upper-case hex.
  EXPECT_EQ(path_segment("\xc3\xa9"), "%C3%A9");

  RecordingSleeper taken;
  auto transport = std::make_unique<RecordingTransport>();
  RecordingTransport& seen = *transport;
  auto api = openapi::ApiClient::with_transport("https://openapi.example", std::move(transport), taken);
  ApiPlatform platform(api, taken);
  (void)platform.control("plug/02+#", json::Value{{"switch_1", true}});
  (void)platform.model("../x");
  (void)platform.rooms("10 01");
  // Each call made one request, in call order, with its id encoded into the path.
  EXPECT_EQ(seen.urls, (std::vector<std::string>{
                           "https://openapi.example/v1.0/end-user/devices/plug%2F02%2B%23/shadow/properties/issue",
                           "https://openapi.example/v1.0/end-user/devices/..%2Fx/model",
                           "https://openapi.example/v1.0/end-user/homes/10%2001/rooms"}));
}

TEST(ApiPlatformTest, ASnapshotWithoutTheUsersConsentIsRefusedBeforeAnyRequest) {
  RecordingSleeper taken;
  auto transport = std::make_unique<RecordingTransport>();
  RecordingTransport& seen = *transport;
  auto api = openapi::ApiClient::with_transport("https://openapi.example", std::move(transport), taken);
  ApiPlatform platform(api, taken);
  // Built without snapshot consent, the platform refuses, and the error names the option that
  // enables snapshots.
  auto url = platform.snapshot("camera-01");
  ASSERT_FALSE(url);
  EXPECT_NE(url.error().message().find("--allow-snapshots"), std::string::npos);
  EXPECT_TRUE(seen.urls.empty());
}

}  // namespace
}  // namespace zelo::mqtt
