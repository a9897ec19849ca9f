// The API client on the wire, against the fake OpenAPI server.
#include <gtest/gtest.h>

#include <map>

#include "api/api_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_sleeper.hpp"
#include "support/test_certificate.hpp"

namespace zelo::cli {
namespace {

using std::chrono::milliseconds;
using testing::FakeHttpServer;
using testing::RecordingSleeper;
using testing::Reply;

// Every client in this file is built with this key, and tests check the authorization header
// against "Bearer " plus it.
constexpr const char* kKey = "zl-AYsecretKey42";

// Lets the client see only the given variables and not the process environment; unknown names
// answer nullopt. The map is moved into the lambda so it lives as long as the Environment.
Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Each test gets a fresh fake server and a sleeper that records the retry waits instead of
// sleeping, so back-off can be checked without delay.
class ApiClientTest : public ::testing::Test {
 protected:
  // Tests of the time limits use short ones; the others leave room for slow machines.
  static constexpr HttpLimits kShortHead{milliseconds(400), milliseconds(20'000)};
  static constexpr HttpLimits kShortBody{milliseconds(20'000), milliseconds(300)};
  static constexpr HttpLimits kRoomy{milliseconds(20'000), milliseconds(20'000)};

  // try_emplace lets values passed in extra override the key and base URL; an empty base_url means
  // the fixture's server.
  ApiClient client(std::map<std::string, std::string> extra = {}, std::string base_url = "",
                   HttpLimits limits = kRoomy) {
    extra.try_emplace("ZELO_API_KEY", kKey);
    extra.try_emplace("ZELO_BASE_URL", base_url.empty() ? server.base_url() : base_url);
    auto made = ApiClient::create(env_of(extra), sleeper, limits);
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }

  // Answers "(no error)" for a success so a comparison fails readably instead of reading the error
  // of a value.
  std::string error_of(const Result<json::Value>& result) {
    EXPECT_FALSE(result);
    return result ? std::string("(no error)") : result.error().message();
  }

  FakeHttpServer server;
  RecordingSleeper sleeper;
};

TEST_F(ApiClientTest, GetSendsTheDefaultHeadersAndNoBody) {
  // Members arrive "z" before "a", and the compact form keeps that order.
  server.enqueue(Reply::success(R"({"z":1,"a":2})"));
  // A query value with quotes and brackets must reach the server decoded back to the same text.
  auto result = client().get("/v1.0/end-user/homes/all", Query{{"lat", "1.5"}, {"codes", "[\"w.temp\"]"}});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(json::to_compact(*result), R"({"z":1,"a":2})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/v1.0/end-user/homes/all");
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"lat", "1.5"}, {"codes", "[\"w.temp\"]"}}));
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(r.header("user-agent"), "zelo-api/1.0.0");
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_FALSE(r.has_header("content-type"));
  // Content-Length may be absent or "0", but nothing else.
  EXPECT_FALSE(r.has_header("content-length") && r.header("content-length") != "0");
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(sleeper.waits.empty());
}

// The second post carries 2 MiB, enough that a client could add Expect: 100-continue, which must
// not happen.
TEST_F(ApiClientTest, PostSendsCompactJsonWithoutWaitingForContinue) {
  json::Value body = json::Value::object();
  body["name"] = "Lamp \"one\"";
  body["a"] = json::Value::array({1, 2.5});
  auto api = client();
  ASSERT_TRUE(api.post("/v1.0/end-user/devices/d1/attribute", body));

  json::Value big = json::Value::object();
  big["text"] = std::string(2 * 1024 * 1024, 'x');
  ASSERT_TRUE(api.post("/big", big));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"name":"Lamp \"one\"","a":[1,2.5]})");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_FALSE(requests[1].has_header("expect"));
  // 11 is the JSON around the text: {"text":" is 9 bytes and "} is 2.
  EXPECT_EQ(requests[1].body.size(), 2 * 1024 * 1024 + 11u);
}

TEST_F(ApiClientTest, PathsAreSentAsTextWithBlanksEncoded) {
  // The trailing slashes of the base are dropped before the path is joined, giving a single
  // "/prefix/". A blank becomes %20 while the slashes inside the path stay.
  auto api = client({}, server.base_url() + "/prefix//");
  ASSERT_TRUE(api.get("/v1.0/end-user/homes/a b/rooms"));
  // An empty Query adds no question mark to the target.
  ASSERT_TRUE(api.get("/v1.0/end-user/homes/1/2/rooms", Query{}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/prefix/v1.0/end-user/homes/a%20b/rooms");
  EXPECT_EQ(requests[1].target, "/prefix/v1.0/end-user/homes/1/2/rooms");
}

TEST_F(ApiClientTest, RetriesServerErrorsWithGrowingWaits) {
  // Three 503 answers then a success: four attempts, with waits doubling from 500 ms.
  for (int i = 0; i < 3; ++i) server.enqueue(Reply{503, {}, "busy"});
  server.enqueue(Reply::success("[1]"));
  auto result = client().get("/x");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(json::to_compact(*result), "[1]");
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));
}

TEST_F(ApiClientTest, ReportsTheLastServerErrorAfterFourAttempts) {
  // All four statuses are retried; the message carries the last status and body.
  for (int status : {500, 502, 504, 503}) server.enqueue(Reply{status, {}, "busy"});
  EXPECT_EQ(error_of(client().get("/x")), "HTTP error from Zelo API: 503 busy");
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(sleeper.waits.size(), 3u);
}

TEST_F(ApiClientTest, DoesNotRetryOtherStatuses) {
  // 501 is a server error yet is not retried. A 404 gets a different message naming the whole URL,
  // with the blank in the query sent as "+".
  server.enqueue(Reply{501, {}, "not here"});
  EXPECT_EQ(error_of(client().get("/x")), "HTTP error from Zelo API: 501 not here");
  server.enqueue(Reply{404, {}, "missing"});
  EXPECT_EQ(error_of(client().get("/v1.0/y", Query{{"a", "b c"}})),
            "HTTP status client error (404 Not Found) for url (" + server.base_url() + "/v1.0/y?a=b+c)");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(ApiClientTest, HonoursRetryAfterOnRateLimits) {
  // "2" replaces the first wait with 2000 ms. "1.5" and an HTTP-date are not whole seconds, so the
  // default waits of 1000 and 2000 ms apply. The header name matches in any case.
  server.enqueue(Reply{429, {{"retry-after", "2"}}, ""});
  server.enqueue(Reply{429, {{"Retry-After", "1.5"}}, ""});
  server.enqueue(Reply{503, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, ""});
  server.enqueue(Reply{429, {{"retry-after", "7"}}, "still limited"});
  EXPECT_EQ(error_of(client().get("/x")), "HTTP error from Zelo API: 429 still limited");
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(2000), milliseconds(1000), milliseconds(2000)}));
}

TEST_F(ApiClientTest, AFinalServerErrorWithATruncatedBodyEndsInABlank) {
  for (int i = 0; i < 3; ++i) server.enqueue(Reply{503, {}, "busy"});
  // The head promises 100 bytes but only "partial" arrives; under kShortBody the read times out,
  // and the message ends with an empty body text.
  server.enqueue(Reply::raw_bytes("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial"));
  EXPECT_EQ(error_of(client({}, "", kShortBody).get("/x")), "HTTP error from Zelo API: 500 ");
}

TEST_F(ApiClientTest, BodiesThatCannotBeReadAreNotJson) {
  auto api = client({}, "", kShortBody);
  // The connection closes before the promised body is complete; this and the next two cases are
  // not retried.
  server.enqueue(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"success\":"));
  EXPECT_EQ(error_of(api.get("/x")), "Received non-JSON response from Zelo API.");
  // The head arrives, the body stalls past its own time limit.
  server.enqueue(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"));
  EXPECT_EQ(error_of(api.get("/x")), "Received non-JSON response from Zelo API.");
  // A 200 answer whose body is not JSON.
  server.enqueue(Reply::json("<html>busy</html>"));
  EXPECT_EQ(error_of(api.get("/x")), "Received non-JSON response from Zelo API.");
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(ApiClientTest, TimesOutAfterFourSilentAttempts) {
  // Every attempt gets no answer; each one times out under kShortHead and is retried on the usual
  // back-off.
  server.set_handler([](const testing::RecordedRequest&) { return Reply::hang(); });
  EXPECT_EQ(error_of(client({}, "", kShortHead).get("/x")), "Request timed out. Please try again later.");
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));
}

TEST_F(ApiClientTest, RetriesAnUnreachableServer) {
  // The server is built and destroyed inside the block, so its URL points at a port where nothing
  // listens.
  std::string closed_url;
  {
    FakeHttpServer gone;
    closed_url = gone.base_url();
  }
  EXPECT_EQ(error_of(client({}, closed_url).get("/x")), "Unable to connect to Zelo API. Please check your network.");
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));
}

TEST_F(ApiClientTest, OtherSendingFailuresAreNotRetried) {
  // Each ends before a whole response head has arrived.
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string failed_path;
  };
  const Case cases[] = {
      {"closed before the answer", {Reply::close()}, "/x"},
      {"no status line", {Reply::raw_then_close(R"({"success":true,"result":1})")}, "/x"},
      {"head cut off inside a header", {Reply::raw_then_close("HTTP/1.1 200 OK\r\nContent-")}, "/x"},
      {"no status line after a redirect", {Reply::redirect("/next"), Reply::raw_then_close("{}")}, "/next"},
  };
  // A fresh server per case keeps queued replies from leaking between cases. failed_path is the
  // URL where sending broke, which is the redirect target in the last case. One request per reply
  // shows no retry.
  for (const Case& c : cases) {
    FakeHttpServer fresh;
    for (const Reply& reply : c.replies) fresh.enqueue(reply);
    EXPECT_EQ(error_of(client({}, fresh.base_url()).get("/x")),
              "Request failed: error sending request for url (" + fresh.base_url() + c.failed_path + ")")
        << c.name;
    EXPECT_EQ(fresh.requests().size(), c.replies.size()) << c.name;
  }

  // Bases that cannot form an HTTP URL fail while the request is built, before anything is sent or
  // waited for.
  for (const std::string base : {"///", "ftp://127.0.0.1", "127.0.0.1:1", "http://h h"}) {
    EXPECT_EQ(error_of(client({}, base).get("/x")), "Request failed: builder error") << base;
  }
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(ApiClientTest, FollowsRedirectsButKeepsTheKeyOnItsOrigin) {
  FakeHttpServer other;
  // A relative redirect stays on the origin and keeps the key; the 307 to another server drops
  // authorization but keeps the user agent.
  server.enqueue(Reply::redirect("/moved"));
  server.enqueue(Reply::redirect(other.base_url() + "/elsewhere", 307));
  other.enqueue(Reply::success("\"there\""));
  auto result = client().get("/start");
  ASSERT_TRUE(result) << result.error().message();
  // The client yields the value of the answer's result member, as the explicit envelope in the 300
  // case shows.
  EXPECT_EQ(*result, "there");

  auto here = server.requests();
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(here[1].path, "/moved");
  EXPECT_EQ(here[1].header("authorization"), std::string("Bearer ") + kKey);
  auto there = other.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].path, "/elsewhere");
  EXPECT_FALSE(there[0].has_header("authorization"));
  EXPECT_EQ(there[0].header("user-agent"), "zelo-api/1.0.0");
}

TEST_F(ApiClientTest, StopsAfterTenRedirects) {
  // Each answer redirects to the path plus "x". Ten redirects are followed, so the eleventh
  // request is the last one, and the error names the path with ten x's.
  server.set_handler([](const testing::RecordedRequest& r) { return Reply::redirect(r.path + "x"); });
  EXPECT_EQ(error_of(client().get("/r")),
            "Request failed: error following redirect for url (" + server.base_url() + "/rxxxxxxxxxx)");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(ApiClientTest, AnUnfollowedRedirectIsJudgedByItsBody) {
  // Neither answer carries a location to follow. The empty 304 body is not JSON, and the 300 body
  // is a full envelope whose result is 3.
  server.enqueue(Reply{304, {}, ""});
  EXPECT_EQ(error_of(client().get("/x")), "Received non-JSON response from Zelo API.");
  server.enqueue(Reply{300, {}, R"({"success":true,"result":3})"});
  auto result = client().get("/x");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 3);
}

TEST_F(ApiClientTest, UsesProxiesFromTheGivenEnvironment) {
  FakeHttpServer proxy;
  // Through HTTP_PROXY the request goes to the proxy with the absolute URL as its target, and the
  // server sees nothing.
  auto via_proxy = client({{"HTTP_PROXY", proxy.base_url()}});
  ASSERT_TRUE(via_proxy.get("/p"));
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, server.base_url() + "/p");
  EXPECT_TRUE(server.requests().empty());

  // Under CGI the upper-case variable may come from the request; NO_PROXY always wins.
  ASSERT_TRUE(client({{"HTTP_PROXY", proxy.base_url()}, {"REQUEST_METHOD", "GET"}}).get("/direct"));
  // NO_PROXY matching the host overrides the lower-case proxy variable.
  ASSERT_TRUE(client({{"http_proxy", proxy.base_url()}, {"NO_PROXY", "127.0.0.1"}}).get("/direct"));
  // Only the first request went through the proxy; both later ones reached the server directly.
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

// The fake server presents a certificate made for the test. The CA bundle is trusted only when
// SSL_CERT_FILE names it; without it, the handshake failure is reported as a connection failure.
TEST(ApiClientTlsTest, TrustsTheBundleNamedBySslCertFileAndNothingUnverified) {
  std::string why;
  auto cert = testing::make_test_certificate(&why);
  ASSERT_TRUE(cert) << why;
  FakeHttpServer server(cert->identity);
  RecordingSleeper sleeper;
  server.set_handler([](const testing::RecordedRequest&) { return Reply::success("\"secure\""); });
  // emplace keeps any variable already given, so a case can replace the key or base URL.
  auto request = [&](std::map<std::string, std::string> vars) {
    vars.emplace("ZELO_API_KEY", kKey);
    vars.emplace("ZELO_BASE_URL", server.base_url());
    auto api = ApiClient::create(env_of(vars), sleeper);
    EXPECT_TRUE(api);
    return api->get("/x");
  };

  auto trusted = request({{"SSL_CERT_FILE", cert->identity.certificate_file}});
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(*trusted, "secure");
  EXPECT_EQ(server.requests().size(), 1u);

  auto untrusted = request({});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(), "Unable to connect to Zelo API. Please check your network.");
  EXPECT_EQ(server.requests().size(), 1u);  // nothing was sent over the unverified connections
}

TEST(ApiClientTlsTest, NeverFollowsARedirectFromHttpsToHttp) {
  std::string why;
  auto cert = testing::make_test_certificate(&why);
  ASSERT_TRUE(cert) << why;
  FakeHttpServer secure(cert->identity);
  FakeHttpServer plain;
  RecordingSleeper sleeper;
  auto api = ApiClient::create(env_of({{"ZELO_API_KEY", kKey},
                                       {"ZELO_BASE_URL", secure.base_url()},
                                       {"SSL_CERT_FILE", cert->identity.certificate_file}}),
                               sleeper);
  ASSERT_TRUE(api);

  // Each redirect status from https to plain http is refused. The error names the original https
  // URL, the plain server gets nothing, and no retry waits are recorded.
  for (int status : {301, 302, 307, 308}) {
    secure.enqueue(Reply{status, {{"location", plain.base_url() + "/clear"}}, "moved"});
    auto sent = api->post("/v1.0/sms", json::parse(R"({"message":"secret"})").value());
    ASSERT_FALSE(sent) << status;
    EXPECT_EQ(sent.error().message(), "Request failed: error following redirect for url (" + secure.base_url() + "/v1.0/sms)")
        << status;
  }
  EXPECT_EQ(secure.requests().size(), 4u);
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(sleeper.waits.empty());

  // Redirects that stay on https, or go from http to https, are followed.
  secure.enqueue(Reply::redirect("/moved", 307));
  secure.enqueue(Reply::success("\"secure\""));
  auto followed = api->get("/x");
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(*followed, "secure");
  // A second client starts on plain http and is redirected up to https, which is allowed.
  plain.enqueue(Reply::redirect(secure.base_url() + "/up", 308));
  secure.enqueue(Reply::success("\"up\""));
  auto upgraded = ApiClient::create(env_of({{"ZELO_API_KEY", kKey},
                                            {"ZELO_BASE_URL", plain.base_url()},
                                            {"SSL_CERT_FILE", cert->identity.certificate_file}}),
                                    sleeper)
                      ->get("/x");
  ASSERT_TRUE(upgraded) << upgraded.error().message();
  EXPECT_EQ(*upgraded, "up");
}

}  // namespace
}  // namespace zelo::cli
