// The attempt loop over a scripted transport: which outcomes are tried again, the waits
// asked for between attempts, and which bodies are read.
#include "zelo/openapi/retry.hpp"

#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "support/recording_sleeper.hpp"

namespace zelo::openapi {
namespace {

using std::chrono::milliseconds;
using Kind = TransportFailure::Kind;
using testing::FakeTransport;
using testing::RecordingSleeper;

// The three waits between four attempts when no Retry-After value is used: the backoff for retries
// 0, 1 and 2.
const std::vector<milliseconds> kBackoff = {milliseconds(500), milliseconds(1000), milliseconds(2000)};

// The wait is 500 ms doubled once per retry index and capped at 4000 ms, so indexes 3 and 10 both
// give 4 s.
TEST(RetryDelayTest, DoublesFromHalfASecondUpToFourSeconds) {
  EXPECT_EQ(backoff_delay(0), milliseconds(500));
  EXPECT_EQ(backoff_delay(1), milliseconds(1000));
  EXPECT_EQ(backoff_delay(2), milliseconds(2000));
  EXPECT_EQ(backoff_delay(3), milliseconds(4000));
  EXPECT_EQ(backoff_delay(10), milliseconds(4000));
}

TEST(RetryDelayTest, HonoursWholeSecondRetryAfterValuesOnly) {
  // Only a plain count of seconds, optionally with a plus sign, is used; fractions, negatives,
  // blanks, inner spaces and dates fall back to the backoff for retry 1, which is 1000 ms.
  const std::vector<std::pair<std::optional<std::string>, milliseconds>> cases = {
      {std::nullopt, milliseconds(1000)},
      {"2", milliseconds(2000)},
      {"+3", milliseconds(3000)},
      {"0", milliseconds(0)},
      {"86400", milliseconds(86'400'000)},
      {"1.5", milliseconds(1000)},
      {"-1", milliseconds(1000)},
      {"", milliseconds(1000)},
      {"+", milliseconds(1000)},
      {"1 2", milliseconds(1000)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", milliseconds(1000)},
      {"18446744073709551616", milliseconds(1000)},
      {"18446744073709551615", milliseconds::max()},
  };
  // A count that overflows 64 bits falls back as well, while the largest 64-bit count saturates at
  // the maximum millisecond duration instead of wrapping.
  for (const auto& [header, wait] : cases) EXPECT_EQ(retry_delay(header, 1), wait) << header.value_or("(none)");
}

// Failures never reach the body question, so their unset entry is read as false.
std::vector<bool> bodies_wanted(const FakeTransport& transport) {
  std::vector<bool> wanted;
  for (const auto& exchange : transport.exchanges) wanted.push_back(exchange.body_wanted.value_or(false));
  return wanted;
}

class SendWithRetryTest : public ::testing::Test {
 protected:
  // Every case must use up its script exactly: a leftover answer means the loop stopped early, and
  // an unscripted one fails inside the fake transport.
  Result<json::Value> send(FakeTransport& transport) {
    HttpRequest request;
    request.url = "http://127.0.0.1:9/v1.0/x";
    auto result = to_value(send_with_retry(transport, sleeper, request));
    EXPECT_TRUE(transport.script_spent());
    return result;
  }

  // Gives a fixed text on success so a wrong outcome fails the comparison instead of reading an
  // absent error.
  std::string error_of(const Result<json::Value>& result) {
    EXPECT_FALSE(result);
    return result ? std::string("(no error)") : result.error().message();
  }

  // Shared by all cases of one test, so loops either clear its waits or check them once at the
  // end.
  RecordingSleeper sleeper;
};

TEST_F(SendWithRetryTest, RetriesServerErrorsWithGrowingWaits) {
  FakeTransport transport;
  // 503, 500 and 429 are all retried, each retry waiting the next backoff step.
  for (int status : {503, 500, 429}) transport.respond(status, "busy");
  transport.respond(200, R"({"success":true,"result":[1]})");
  auto result = send(transport);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(json::to_compact(*result), "[1]");
  EXPECT_EQ(sleeper.waits, kBackoff);
  // Answers that will be tried again are judged by their status alone.
  EXPECT_EQ(bodies_wanted(transport), (std::vector<bool>{false, false, false, true}));
}

TEST_F(SendWithRetryTest, ReportsTheFourthServerErrorWithItsBody) {
  FakeTransport transport;
  // After the fourth retried status the loop gives up, and only that last answer has its body read
  // so the error can quote it.
  for (int status : {500, 502, 504, 503}) transport.respond(status, "busy " + std::to_string(status));
  EXPECT_EQ(error_of(send(transport)), "HTTP error from Zelo API: 503 busy 503");
  EXPECT_EQ(sleeper.waits, kBackoff);
  EXPECT_EQ(bodies_wanted(transport), (std::vector<bool>{false, false, false, true}));
}

TEST_F(SendWithRetryTest, HonoursWholeSecondRetryAfterValues) {
  FakeTransport transport;
  transport.respond(429, "", "2");
  transport.respond(429, "", "1.5");
  transport.respond(503, "", "Wed, 21 Oct 2015 07:28:00 GMT");
  transport.respond(429, "still limited", "7");
  EXPECT_EQ(error_of(send(transport)), "HTTP error from Zelo API: 429 still limited");
  // Waits: 2 s from the header, then 1000 ms because 1.5 is not whole (backoff for retry 1), then
  // 2000 ms because a date is ignored (backoff for retry 2); the fourth header is never used.
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(2000), milliseconds(1000), milliseconds(2000)}));
}

TEST_F(SendWithRetryTest, AnswersOfOtherStatusesAreFinal) {
  struct Case {
    int status;
    std::string body;
    bool body_wanted;
    std::string message;
  };
  // 501 and 505 are final server errors that read their body; 404 and 400 are final without
  // reading it; 304 and an HTML 200 fail as non-JSON.
  const Case cases[] = {
      {501, "not here", true, "HTTP error from Zelo API: 501 not here"},
      {505, "old", true, "HTTP error from Zelo API: 505 old"},
      {404, "missing", false, "HTTP status client error (404 Not Found) for url (http://127.0.0.1:9/v1.0/x)"},
      {400, "bad", false, "HTTP status client error (400 Bad Request) for url (http://127.0.0.1:9/v1.0/x)"},
      {304, "", true, "Received non-JSON response from Zelo API."},
      {200, "<html>busy</html>", true, "Received non-JSON response from Zelo API."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeTransport transport;
    transport.respond(c.status, c.body);
    EXPECT_EQ(error_of(send(transport)), c.message);
    EXPECT_EQ(bodies_wanted(transport), std::vector<bool>{c.body_wanted});
  }
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(SendWithRetryTest, RetriesTimeoutsAndUnreachableServersWithTheBackoff) {
  // Timeouts and connection failures use up the same four attempts; the last failure decides the
  // message.
  for (Kind last : {Kind::timeout, Kind::connect}) {
    SCOPED_TRACE(static_cast<int>(last));
    FakeTransport transport;
    sleeper.waits.clear();
    transport.fail(Kind::connect);
    transport.fail(Kind::timeout);
    transport.fail(Kind::connect);
    transport.fail(last);
    EXPECT_EQ(error_of(send(transport)), last == Kind::timeout ? "Request timed out. Please try again later."
                                                      : "Unable to connect to Zelo API. Please check your network.");
    EXPECT_EQ(sleeper.waits, kBackoff);
  }

  // Failures and retried statuses share the attempts, each with its own wait.
  FakeTransport transport;
  sleeper.waits.clear();
  transport.fail(Kind::timeout);
  transport.respond(503, "", "5");
  transport.respond(200, R"({"success":true,"result":"late"})");
  auto result = send(transport);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, "late");
  // The timeout waits the backoff for retry 0, 500 ms; the 503 then waits its own header, 5 s,
  // instead of the next backoff step.
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(5000)}));
}

TEST_F(SendWithRetryTest, OtherFailuresAreFinal) {
  const std::pair<TransportFailure, std::string> cases[] = {
      {{Kind::send, "http://h/x"}, "Request failed: error sending request for url (http://h/x)"},
      {{Kind::builder, ""}, "Request failed: builder error"},
      {{Kind::redirect, "http://h/r"}, "Request failed: error following redirect for url (http://h/r)"},
  };
  for (const auto& [failure, message] : cases) {
    FakeTransport transport;
    transport.fail(failure.kind, failure.url);
    EXPECT_EQ(error_of(send(transport)), message);
    // These failures end the loop after a single exchange, with no wait.
    EXPECT_EQ(transport.exchanges.size(), 1u);
  }
  EXPECT_TRUE(sleeper.waits.empty());
}

}  // namespace
}  // namespace zelo::openapi
