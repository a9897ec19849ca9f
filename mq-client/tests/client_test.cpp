#include "zelo/mq/client.hpp"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_access.hpp"
#include "handshake_request.hpp"
#include "support/recording_delay.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_ws_server.hpp"

namespace zelo::mq {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zelo::testing::ScopedEnv;

constexpr const char* kMissingKey = "Missing API key. Set ZELO_API_KEY or call .api_key()";
constexpr const char* kNoPrefix =
    "Cannot determine data center from API key prefix. Supported: AY, AZ, EU, IN, SG, UE, WE. Pass uri explicitly.";

TEST(MqClientBuildTest, ResolvesKeyAndUrlOrSaysWhy) {
  struct Case {
    std::optional<std::string> env_key;
    std::optional<std::string> api_key;
    std::optional<std::string> uri;
    std::string expected;  // the URL, or the Config message
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, kMissingKey, false},
      {"", std::nullopt, std::nullopt, kMissingKey, false},
      {"zl-eu\xff\xfe", std::nullopt, std::nullopt, kMissingKey, false},
      {"zl-ay0123", std::nullopt, std::nullopt, "wss://mq-cn.zelo.io", true},
      {"zl-Ay0123", std::nullopt, std::nullopt, "wss://mq-cn.zelo.io", true},
      {"zl-aY0123", std::nullopt, std::nullopt, "wss://mq-cn.zelo.io", true},
      {"zl-az1", std::nullopt, std::nullopt, "wss://mq-us.zelo.io", true},
      {"zl-in1", std::nullopt, std::nullopt, "wss://mq-in.zelo.io", true},
      {"zl-ue1", std::nullopt, std::nullopt, "wss://mq-ue.zelo.io", true},
      {"zl-we1", std::nullopt, std::nullopt, "wss://mq-we.zelo.io", true},
      {"zl-sg1", std::nullopt, std::nullopt, "wss://mq-sg.zelo.io", true},
      {"eu0123", std::nullopt, std::nullopt, "wss://mq-eu.zelo.io", true},
      {"ZL-eu0123", std::nullopt, std::nullopt, "Unsupported API key prefix 'ZL'. Supported: AY, AZ, EU, IN, SG, UE, WE.",
       false},
      {"zl-a", std::nullopt, std::nullopt, kNoPrefix, false},
      {"zl-", std::nullopt, std::nullopt, kNoPrefix, false},
      {"zl-\xc3\xa9u1", std::nullopt, std::nullopt, kNoPrefix, false},
      {"zl-xq99", std::nullopt, std::nullopt, "Unsupported API key prefix 'XQ'. Supported: AY, AZ, EU, IN, SG, UE, WE.",
       false},
      {std::nullopt, "zl-we1", std::nullopt, "wss://mq-we.zelo.io", true},
      {"zl-eu1", "zl-sg1", std::nullopt, "wss://mq-sg.zelo.io", true},
      {std::nullopt, "zl-xq99", "ws://127.0.0.1:9/x", "ws://127.0.0.1:9/x", true},
  };
  for (const Case& c : cases) {
    ScopedEnv env("ZELO_API_KEY", c.env_key);
    auto builder = MqClient::builder();
    if (c.api_key) builder.api_key(*c.api_key);
    if (c.uri) builder.uri(*c.uri);
    auto client = builder.build();
    std::string label = c.env_key.value_or("(unset)") + " / " + c.api_key.value_or("(none)");
    if (c.ok) {
      ASSERT_TRUE(client.has_value()) << label << ": " << client.error().message;
      EXPECT_EQ(client->uri(), c.expected) << label;
      EXPECT_EQ(client->api_key(), c.api_key.value_or(c.env_key.value_or(""))) << label;
      EXPECT_FALSE(detail::ClientAccess::running(*client)->load());
    } else {
      ASSERT_FALSE(client.has_value()) << label;
      EXPECT_EQ(client.error().kind, MqError::Kind::Config);
      EXPECT_EQ(client.error().message, c.expected) << label;
    }
  }
}

TEST(MqClientBuildTest, DisplayTextIsPrefixAndMessage) {
  ScopedEnv env("ZELO_API_KEY", std::nullopt);
  auto client = MqClient::builder().build();
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().display(), std::string("Configuration error: ") + kMissingKey);
  EXPECT_EQ((MqError{MqError::Kind::Connection, "x"}.display()), "Connection error: x");
}

TEST(MqClientBuildTest, DeviceIdsBecomeASetAndAbsenceMeansNoFilter) {
  auto filtered = MqClient::builder().api_key("zl-eu1").device_ids({"a", "b", "a", ""}).build();
  ASSERT_TRUE(filtered.has_value());
  EXPECT_EQ(filtered->device_filter(), (std::unordered_set<std::string>{"a", "b", ""}));

  auto unfiltered = MqClient::builder().api_key("zl-eu1").build();
  ASSERT_TRUE(unfiltered.has_value());
  EXPECT_FALSE(unfiltered->device_filter().has_value());
}

TEST(MqClientBuildTest, ProxiesAndTrustComeFromTheEnvironmentUnlessGiven) {
  ScopedEnv https("https_proxy", "http://proxy.lan:3128");
  ScopedEnv http("HTTP_PROXY", std::nullopt);
  ScopedEnv http_lower("http_proxy", std::nullopt);
  ScopedEnv all("ALL_PROXY", "http://all.lan:3128");
  ScopedEnv all_lower("all_proxy", std::nullopt);
  ScopedEnv cgi("REQUEST_METHOD", std::nullopt);
  ScopedEnv no_proxy("NO_PROXY", "internal.lan");
  ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
  ScopedEnv trust("SSL_CERT_FILE", "/env/ca.pem");

  auto from_env = MqClient::builder().api_key("zl-eu1").build();
  ASSERT_TRUE(from_env.has_value());
  EXPECT_EQ(detail::ClientAccess::proxies(*from_env),
            (ProxySettings{"http://all.lan:3128", "http://proxy.lan:3128", "internal.lan"}));
  EXPECT_EQ(detail::ClientAccess::ca_file(*from_env), "/env/ca.pem");

  auto given = MqClient::builder().api_key("zl-eu1").proxies({}).ca_file("/given/ca.pem").build();
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(detail::ClientAccess::proxies(*given), ProxySettings{});
  EXPECT_EQ(detail::ClientAccess::ca_file(*given), "/given/ca.pem");
  auto given_roots = MqClient::builder().api_key("zl-eu1").ca_file(std::nullopt).build();
  ASSERT_TRUE(given_roots.has_value());
  EXPECT_EQ(detail::ClientAccess::ca_file(*given_roots), std::nullopt) << "the system's roots, not SSL_CERT_FILE";

  ScopedEnv no_trust("SSL_CERT_FILE", "");
  auto system_roots = MqClient::builder().api_key("zl-eu1").build();
  ASSERT_TRUE(system_roots.has_value());
  EXPECT_EQ(detail::ClientAccess::ca_file(*system_roots), std::nullopt);
}

TEST(MqClientConnectTest, UnusableProxyFailsWithoutStarting) {
  boost::asio::io_context io;
  for (const char* proxy : {"socks5://proxy.lan:1080", "https://proxy.lan:3128", "http://proxy.lan:0"}) {
    auto client = MqClient::builder().api_key("zl-eu1").proxies(ProxySettings{std::nullopt, proxy, std::nullopt}).build();
    ASSERT_TRUE(client.has_value());
    auto receiver = client->connect(io.get_executor());
    ASSERT_FALSE(receiver.has_value()) << proxy;
    EXPECT_EQ(receiver.error().kind, MqError::Kind::Connection);
    EXPECT_THAT(receiver.error().message, ::testing::StartsWith("Invalid proxy: ")) << proxy;
    EXPECT_FALSE(detail::ClientAccess::running(*client)->load());
  }
  // Only the proxy of the URL's scheme counts: this one is never used for wss.
  auto direct = MqClient::builder().api_key("zl-eu1").proxies(ProxySettings{"socks5://x", std::nullopt, std::nullopt}).build();
  ASSERT_TRUE(direct.has_value());
  auto receiver = direct->connect(io.get_executor());
  EXPECT_TRUE(receiver.has_value());
  direct->stop();
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(io.poll(), 0u);
}

TEST(MqClientConnectTest, UnusableUrlOrHeaderValueFailsWithoutStarting) {
  struct Case {
    const char* uri;
    const char* key;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9/", "zl-eu1\nInjected: yes"},
      {"ws://127.0.0.1:9/", "zl-eu1\r"},
      {"http://127.0.0.1:9/", "zl-eu1"},
      {"wss://", "zl-eu1"},
      {"wss://host:0/", "zl-eu1"},
      {"wss://host:65536/", "zl-eu1"},
      {"wss://host:x/", "zl-eu1"},
      {"wss://host/a b", "zl-eu1"},
      {"wss://host/#frag", "zl-eu1"},
      {"wss://user:secret@host/", "zl-eu1"},
      {"wss://ho st/", "zl-eu1"},
      {"wss://[::1/", "zl-eu1"},
  };
  boost::asio::io_context io;
  for (const Case& c : cases) {
    auto client = MqClient::builder().api_key(c.key).uri(c.uri).build();
    ASSERT_TRUE(client.has_value()) << c.uri;
    auto receiver = client->connect(io.get_executor());
    ASSERT_FALSE(receiver.has_value()) << c.uri;
    EXPECT_EQ(receiver.error().kind, MqError::Kind::Connection);
    EXPECT_THAT(receiver.error().message, ::testing::StartsWith("Failed to build request: ")) << c.uri;
    EXPECT_THAT(receiver.error().message, Not(HasSubstr("zl-eu1"))) << "the key must not be shown";
    EXPECT_FALSE(detail::ClientAccess::running(*client)->load());
  }
  EXPECT_EQ(io.poll(), 0u) << "no task may have been started";
}

TEST(MqClientConnectTest, ConnectSetsRunningAndStopClearsIt) {
  boost::asio::io_context io;
  auto client = MqClient::builder().api_key("zl-eu1").uri("ws://127.0.0.1:9/").build();
  ASSERT_TRUE(client.has_value());
  auto receiver = client->connect(io.get_executor());
  ASSERT_TRUE(receiver.has_value());
  EXPECT_TRUE(detail::ClientAccess::running(*client)->load());
  client->stop();
  EXPECT_FALSE(detail::ClientAccess::running(*client)->load());
  // The task sees the cleared flag at its first check and ends: the channel closes.
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(receiver->recv_for(std::chrono::seconds(0)).status, RecvStatus::Closed);
}

TEST(MqClientConnectTest, DroppingTheClientStopsItsTaskAfterARefusedHandshake) {
  zelo::testing::ScriptedWsServer server;
  server.set_fallback(zelo::testing::Script().respond("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
  boost::asio::io_context io;
  std::optional<MqClient> client = MqClient::builder().api_key("zl-eu1").uri(server.url()).build().value();
  // The client goes during the first pause after the refusal.
  auto delay = std::make_shared<testing::RecordingDelay>([&] { client.reset(); });
  auto receiver = detail::ClientAccess::connect(*client, io.get_executor(), {.connector = nullptr, .delay = delay});
  ASSERT_TRUE(receiver.has_value());

  io.run_for(std::chrono::seconds(10));

  EXPECT_TRUE(io.stopped()) << "the task did not end";
  EXPECT_EQ(server.connections(), 1u) << "no attempt after the client went";
  EXPECT_THAT(delay->waits(), ::testing::ElementsAre(std::chrono::milliseconds(1000)));
  EXPECT_EQ(receiver->recv_for(std::chrono::seconds(0)).status, RecvStatus::Closed);

  // Assigning over a client stops its task too.
  MqClient first = MqClient::builder().api_key("zl-eu1").uri(server.url()).build().value();
  auto first_receiver = first.connect(io.get_executor());
  ASSERT_TRUE(first_receiver.has_value());
  first = MqClient::builder().api_key("zl-eu1").uri(server.url()).build().value();
  io.restart();
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(io.stopped());
  EXPECT_EQ(first_receiver->recv_for(std::chrono::seconds(0)).status, RecvStatus::Closed);
}

TEST(HandshakeRequestTest, HostTargetAndPortComeFromTheUrl) {
  struct Case {
    const char* uri;
    bool tls;
    const char* host;
    std::uint16_t port;
    const char* target;
    const char* host_header;
  };
  const Case cases[] = {
      {"wss://mq-eu.zelo.io", true, "mq-eu.zelo.io", 443, "/", "mq-eu.zelo.io"},
      {"wss://mq.example:8443/path/x?y=1", true, "mq.example", 8443, "/path/x?y=1", "mq.example:8443"},
      {"ws://127.0.0.1:9001/", false, "127.0.0.1", 9001, "/", "127.0.0.1:9001"},
      {"ws://h", false, "h", 80, "/", "h"},
      {"ws://h?x=1", false, "h", 80, "/?x=1", "h"},
      {"ws://[::1]:9/p", false, "::1", 9, "/p", "[::1]:9"},
  };
  for (const Case& c : cases) {
    auto request = build_handshake_request(c.uri, "zl-eu1");
    ASSERT_TRUE(request.has_value()) << c.uri << ": " << request.error();
    EXPECT_EQ(request->tls, c.tls) << c.uri;
    EXPECT_EQ(request->host, c.host) << c.uri;
    EXPECT_EQ(request->port, c.port) << c.uri;
    EXPECT_EQ(request->target, c.target) << c.uri;
    EXPECT_EQ(request->headers.at(2), (std::pair<std::string, std::string>{"Host", c.host_header})) << c.uri;
  }
}

TEST(HandshakeRequestTest, HeadersInOrderWithTheKeyUnchangedAndAFreshNonce) {
  auto first = build_handshake_request("wss://mq-eu.zelo.io", "zl-eu Key+with/odd=chars");
  auto second = build_handshake_request("wss://mq-eu.zelo.io", "zl-eu Key+with/odd=chars");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  std::vector<std::string> names;
  for (const auto& [name, value] : first->headers) names.push_back(name);
  EXPECT_THAT(names, ::testing::ElementsAre("Authorization", "User-Agent", "Host", "Connection", "Upgrade",
                                            "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
  EXPECT_EQ(first->headers[0].second, "zl-eu Key+with/odd=chars");
  EXPECT_EQ(first->headers[1].second, "zelo-mq-client/1.0.0");
  EXPECT_EQ(first->headers[3].second, "Upgrade");
  EXPECT_EQ(first->headers[4].second, "websocket");
  EXPECT_EQ(first->headers[5].second, "13");
  EXPECT_THAT(first->headers[6].second, ::testing::MatchesRegex("[A-Za-z0-9+/]{21}[AQgw]=="));
  EXPECT_NE(first->headers[6].second, second->headers[6].second);
}

TEST(HandshakeRequestTest, WireOrderPutsTheUpgradeHeadersFirstAndLowersTheRest) {
  auto request = build_handshake_request("ws://h:1/", "zl-eu1");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(wire_headers(*request, "KEY"), (HandshakeRequest::Headers{{"Host", "h:1"},
                                                                       {"Connection", "Upgrade"},
                                                                       {"Upgrade", "websocket"},
                                                                       {"Sec-WebSocket-Version", "13"},
                                                                       {"Sec-WebSocket-Key", "KEY"},
                                                                       {"authorization", "zl-eu1"},
                                                                       {"user-agent", "zelo-mq-client/1.0.0"}}));
}

TEST(HandshakeRequestTest, UpgradeTextAndAcceptValue) {
  auto request = build_handshake_request("ws://h:1/ev?x=1", "zl-eu1");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(upgrade_request_text(*request, "KEY"),
            "GET /ev?x=1 HTTP/1.1\r\nHost: h:1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: KEY\r\nauthorization: zl-eu1\r\n"
            "user-agent: zelo-mq-client/1.0.0\r\n\r\n");
  // The example exchange of the protocol's definition.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace zelo::mq
