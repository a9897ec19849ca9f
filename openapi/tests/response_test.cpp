// Judging responses and naming transport failures.
#include <gtest/gtest.h>

#include <sstream>

#include "zelo/openapi/response.hpp"

namespace zelo::openapi {
namespace {

// Builds a response with a fixed URL holding a query, which the client-error messages below must
// quote whole; body_read false marks a body that was never read.
HttpResponse response(int status, std::string body, bool body_read = true) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.body_read = body_read;
  r.url = "http://127.0.0.1:8/v1.0/x?a=1";
  return r;
}

TEST(HandleResponseTest, ReturnsTheResultOfASuccessEnvelope) {
  // Keys may come in any order with surrounding whitespace, a missing result becomes null, and a
  // repeated key keeps its last value at any depth.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"success":true,"result":{"b":1,"a":[2.5,"x"]}})", R"({"b":1,"a":[2.5,"x"]})"},
      {R"( {"result":7,"success":true} )", "7"},
      {R"({"success":true})", "null"},
      {R"({"success":false,"success":true,"result":"last wins"})", R"("last wins")"},
      {R"({"success":true,"result":{"a":1,"b":[{}],"a":{"c":[]}},"result":[{"x":1,"y":2,"x":3}]})",
       R"([{"x":3,"y":2}])"},
  };
  for (const auto& [body, result] : cases) {
    // A readable success envelope is accepted under 201 and 302 as well as 200.
    for (int status : {200, 201, 302}) {
      auto value = handle_response(response(status, body));
      ASSERT_TRUE(value) << body << " -> " << value.error().message();
      EXPECT_EQ(json::to_compact(value->value()), result);
      // Written straight from the reply as the tree of the same text is written.
      std::ostringstream written;
      // write_pretty must print exactly what to_pretty prints for the parsed value, so the two
      // output paths cannot drift apart.
      value->write_pretty(written);
      EXPECT_EQ(written.str(), json::to_pretty(value->value())) << body;
    }
  }
}

TEST(HandleResponseTest, MakesAPlatformRejectionOfEveryOtherEnvelope) {
  struct Case {
    std::string body;
    std::int64_t code;
    std::string msg;
  };
  // Only a boolean true success counts; anything else is a rejection whose code is kept only when
  // it is an integer that fits in 64 bits (10.0 and one past the maximum give 0), and whose msg is
  // kept only when it is a string.
  const std::vector<Case> cases = {
      {R"({"success":false,"code":1010,"msg":"token invalid"})", 1010, "token invalid"},
      {R"({"success":"true","code":5,"msg":"m"})", 5, "m"},
      {R"({"success":1})", 0, "Unknown error"},
      {R"({"code":-1,"msg":"neg"})", -1, "neg"},
      {R"([{"success":true}])", 0, "Unknown error"},
      {R"("text")", 0, "Unknown error"},
      {R"({"success":false,"code":"1010","msg":7})", 0, "Unknown error"},
      {R"({"success":false,"code":10.0})", 0, "Unknown error"},
      {R"({"success":false,"code":9223372036854775807})", 9223372036854775807, "Unknown error"},
      {R"({"success":false,"code":9223372036854775808})", 0, "Unknown error"},
      {R"({"success":false,"code":-9223372036854775808})", INT64_MIN, "Unknown error"},
      {R"({"success":false,"msg":"Invalid JSON here"})", 0, "Invalid JSON here"},
  };
  for (const auto& c : cases) {
    auto value = handle_response(response(200, c.body));
    ASSERT_FALSE(value) << c.body;
    ASSERT_TRUE(value.error().api_error()) << c.body;
    EXPECT_EQ(value.error().api_error()->code, c.code) << c.body;
    EXPECT_EQ(value.error().api_error()->msg, c.msg) << c.body;
    // Whatever code and msg survive, the message is the fixed prefix, the code, a colon and the
    // msg.
    EXPECT_EQ(value.error().message(), "Zelo API error " + std::to_string(c.code) + ": " + c.msg);
  }
}

TEST(HandleResponseTest, GivesPlainErrorsForFailedStatusesAndUnreadableBodies) {
  struct Case {
    HttpResponse response;
    std::string message;
  };
  const std::string non_json = "Received non-JSON response from Zelo API.";
  // 5xx and 429 answers quote status and body, an unread body showing as empty; other 4xx answers
  // with an unread body name the status, its reason phrase and the URL; a 200 whose body is not
  // exactly one JSON value, or was not read, is non-JSON.
  const std::vector<Case> cases = {
      {response(503, "busy"), "HTTP error from Zelo API: 503 busy"},
      {response(501, "nope"), "HTTP error from Zelo API: 501 nope"},
      {response(429, "slow down"), "HTTP error from Zelo API: 429 slow down"},
      {response(599, "x\xFFy"), "HTTP error from Zelo API: 599 x\xEF\xBF\xBDy"},
      {response(500, "partial", false), "HTTP error from Zelo API: 500 "},
      {response(404, "", false), "HTTP status client error (404 Not Found) for url (http://127.0.0.1:8/v1.0/x?a=1)"},
      {response(400, "", false), "HTTP status client error (400 Bad Request) for url (http://127.0.0.1:8/v1.0/x?a=1)"},
      {response(499, "", false),
       "HTTP status client error (499 <unknown status code>) for url (http://127.0.0.1:8/v1.0/x?a=1)"},
      {response(200, "<html></html>"), non_json},
      {response(200, ""), non_json},
      {response(200, R"({"success":true} {"success":true})"), non_json},
      {response(200, std::string(200, '[') + std::string(200, ']')), non_json},
      {response(200, R"({"success":true,"result":1})", false), non_json},
  };
  // None of these carry a platform error, so callers can tell a rejection from a failed exchange;
  // a body byte that is not valid UTF-8 is shown as the replacement character.
  for (const auto& c : cases) {
    auto value = handle_response(c.response);
    ASSERT_FALSE(value) << c.message;
    EXPECT_EQ(value.error().message(), c.message);
    EXPECT_FALSE(value.error().api_error());
  }
}

// Timeouts and connection failures get fixed advice; builder, redirect and send failures share one
// prefix, and redirect and send also quote the failing URL.
TEST(MapTransportErrorTest, NamesEachKindOfFailure) {
  using FailureKind = TransportFailure::Kind;
  const std::vector<std::pair<TransportFailure, std::string>> cases = {
      {{FailureKind::timeout, "http://h/x"}, "Request timed out. Please try again later."},
      {{FailureKind::connect, "http://h/x"}, "Unable to connect to Zelo API. Please check your network."},
      {{FailureKind::builder, ""}, "Request failed: builder error"},
      {{FailureKind::redirect, "http://h/r"}, "Request failed: error following redirect for url (http://h/r)"},
      {{FailureKind::send, "http://h/x"}, "Request failed: error sending request for url (http://h/x)"},
  };
  for (const auto& [failure, message] : cases) EXPECT_EQ(map_transport_error(failure).message(), message);
}

}  // namespace
}  // namespace zelo::openapi
