// The API client: its requests over a scripted transport, and what ApiClient::create
// takes from the environment on the wire (the fake OpenAPI server).
#include "zelo/openapi/api_client.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fake_transport.hpp"
#include "support/fake_http_server.hpp"
#include "support/map_environment.hpp"
#include "support/recording_sleeper.hpp"
#include "support/test_certificate.hpp"

namespace zelo::openapi {
namespace {

using std::chrono::milliseconds;
using testing::FakeHttpServer;
using testing::FakeTransport;
using testing::RecordingSleeper;
using testing::Reply;
using zelo::testing::env_of;

constexpr const char* kKey = "zl-AYsecretKey42";
// The base carries a path prefix, and each request URL must keep it.
constexpr const char* kBase = "http://127.0.0.1:9/prefix";

class ApiClientTest : public ::testing::Test {
 protected:
  ApiClientTest() {
    // A raw pointer is kept before ownership passes to the client, so tests can script replies and
    // inspect exchanges while api holds the transport.
    auto owned = std::make_unique<FakeTransport>();
    transport = owned.get();
    api.emplace(ApiClient::with_transport(kBase, std::move(owned), sleeper));
  }

  // Declared before api, so it is built first and destroyed after the client it is given to.
  RecordingSleeper sleeper;
  FakeTransport* transport = nullptr;
  std::optional<ApiClient> api;
};

TEST_F(ApiClientTest, GetsBaseUrlAndPathWithTheQueryFormEncoded) {
  // Three replies are queued, one for each request made below.
  for (int i = 0; i < 3; ++i) transport->respond(200, R"({"success":true,"result":{"z":1,"a":2}})");
  auto result = to_value(api->get("/v1.0/end-user/homes/a b", Query{{"lat", "1.5"}, {"codes", "[\"w.temp\"]"}}));
  ASSERT_TRUE(result) << result.error().message();
  // Object keys keep their order from the reply: z before a.
  EXPECT_EQ(json::to_compact(*result), R"({"z":1,"a":2})");
  // An empty Query adds no '?', just like passing no query at all.
  ASSERT_TRUE(api->get("/v1.0/x", Query{}));
  ASSERT_TRUE(api->get("/v1.0/y"));

  ASSERT_EQ(transport->exchanges.size(), 3u);
  const HttpRequest& first = transport->exchanges[0].request;
  EXPECT_EQ(first.method, HttpRequest::Method::get);
  // The space in the path reaches the transport as is; only the query values are form-encoded.
  EXPECT_EQ(first.url, std::string(kBase) + "/v1.0/end-user/homes/a b?lat=1.5&codes=%5B%22w.temp%22%5D");
  EXPECT_EQ(first.json_body, std::nullopt);
  EXPECT_EQ(transport->exchanges[1].request.url, std::string(kBase) + "/v1.0/x");
  EXPECT_EQ(transport->exchanges[2].request.url, std::string(kBase) + "/v1.0/y");
}

TEST_F(ApiClientTest, PostsTheBodyAsCompactJson) {
  transport->respond(200, R"({"success":true})");
  json::Value body = json::Value::object();
  body["name"] = "Lamp \"one\"";
  body["a"] = json::Value::array({1, 2.5});
  auto result = to_value(api->post("/v1.0/end-user/devices/d1/attribute", body));
  ASSERT_TRUE(result) << result.error().message();
  // A reply of {"success":true} with no result reads as null.
  EXPECT_EQ(*result, nullptr);

  ASSERT_EQ(transport->exchanges.size(), 1u);
  const HttpRequest& request = transport->exchanges[0].request;
  EXPECT_EQ(request.method, HttpRequest::Method::post);
  EXPECT_EQ(request.url, std::string(kBase) + "/v1.0/end-user/devices/d1/attribute");
  EXPECT_EQ(request.json_body, R"({"name":"Lamp \"one\"","a":[1,2.5]})");
}

TEST_F(ApiClientTest, RetriesTheSameRequestWithTheGivenSleeper) {
  transport->respond(503, "busy");
  transport->fail(TransportFailure::Kind::timeout);
  transport->respond(200, R"({"success":true,"result":3})");
  auto result = to_value(api->post("/v1.0/sms", json::parse(R"({"message":"m"})").value()));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 3);
  ASSERT_EQ(transport->exchanges.size(), 3u);
  for (const auto& exchange : transport->exchanges) EXPECT_EQ(exchange.request.json_body, R"({"message":"m"})");
  // The 503 waits 500 ms, the attempt-0 backoff with no Retry-After; the timeout waits 1000 ms,
  // the attempt-1 backoff.
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));
}

// --- ApiClient::create on the wire --------------------------------------------------------

TEST(ApiClientWireTest, SendsTheKeyAndTheProductTokenToTheBaseUrl) {
  FakeHttpServer server;
  server.enqueue(Reply::success(R"({"z":1})"));
  RecordingSleeper sleeper;
  auto api = ApiClient::create(env_of({{"ZELO_API_KEY", kKey}, {"ZELO_BASE_URL", server.base_url() + "/prefix//"}}),
                               sleeper);
  ASSERT_TRUE(api) << api.error().message();
  auto result = to_value(api->get("/v1.0/end-user/homes/all", Query{{"lat", "1.5"}}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(json::to_compact(*result), R"({"z":1})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The trailing slashes of the base URL collapse, so the prefix joins the path with a single
  // slash.
  EXPECT_EQ(requests[0].target, "/prefix/v1.0/end-user/homes/all?lat=1.5");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].header("user-agent"), "zelo-api/1.0.0");
}

TEST(ApiClientWireTest, UsesProxiesFromTheGivenEnvironment) {
  FakeHttpServer server;
  FakeHttpServer proxy;
  RecordingSleeper sleeper;
  auto get = [&](std::map<std::string, std::string> vars, std::string_view path) {
    // emplace keeps any value a case already set for these names.
    vars.emplace("ZELO_API_KEY", kKey);
    vars.emplace("ZELO_BASE_URL", server.base_url());
    auto api = ApiClient::create(env_of(std::move(vars)), sleeper);
    EXPECT_TRUE(api);
    EXPECT_TRUE(api->get(path)) << path;
  };
  get({{"HTTP_PROXY", proxy.base_url()}}, "/p");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The proxy receives the absolute URL as its target, and the server itself sees nothing.
  EXPECT_EQ(proxy.requests()[0].target, server.base_url() + "/p");
  EXPECT_TRUE(server.requests().empty());

  // Under CGI the upper-case variable may come from the request; NO_PROXY always wins.
  get({{"HTTP_PROXY", proxy.base_url()}, {"REQUEST_METHOD", "GET"}}, "/direct");
  get({{"http_proxy", proxy.base_url()}, {"NO_PROXY", "127.0.0.1"}}, "/direct");
  // Neither later request reached the proxy; both went straight to the server.
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ApiClientWireTest, TrustsTheBundleNamedBySslCertFileAndNothingUnverified) {
  std::string why;
  auto cert = testing::make_test_certificate(&why);
  ASSERT_TRUE(cert) << why;
  FakeHttpServer server(cert->identity);
  RecordingSleeper sleeper;
  server.set_handler([](const testing::RecordedRequest&) { return Reply::success("\"secure\""); });
  auto request = [&](std::map<std::string, std::string> vars) {
    vars.emplace("ZELO_API_KEY", kKey);
    vars.emplace("ZELO_BASE_URL", server.base_url());
    auto api = ApiClient::create(env_of(vars), sleeper);
    EXPECT_TRUE(api);
    return to_value(api->get("/x"));
  };

  // Naming the test certificate in SSL_CERT_FILE lets the connection verify.
  auto trusted = request({{"SSL_CERT_FILE", cert->identity.certificate_file}});
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(*trusted, "secure");
  EXPECT_EQ(server.requests().size(), 1u);

  for (const std::string empty_or_unset : {"", "(unset)"}) {
    auto untrusted = request(empty_or_unset.empty() ? std::map<std::string, std::string>{{"SSL_CERT_FILE", ""}}
                                                    : std::map<std::string, std::string>{});
    ASSERT_FALSE(untrusted);
    // The verification failure surfaces as a connect failure, with its user-facing message.
    EXPECT_EQ(untrusted.error().message(), "Unable to connect to Zelo API. Please check your network.");
  }
  EXPECT_EQ(server.requests().size(), 1u);  // nothing was sent over the unverified connections
}

}  // namespace
}  // namespace zelo::openapi
