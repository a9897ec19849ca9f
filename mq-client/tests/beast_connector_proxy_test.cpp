// The connection through an HTTP proxy: a real tinyproxy, and a scripted one for faults.

#include <boost/asio/ip/tcp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection_fixture.hpp"
#include "support/connect_proxy.hpp"
#include "support/test_certificate.hpp"

namespace zelo::mq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

using ProxyTest = ConnectionFixture;

// Runs once over ws and once over wss through a real tinyproxy, and is skipped where tinyproxy is
// not installed.
TEST_F(ProxyTest, EventsArriveThroughTinyproxyForWsAndWss) {
  if (!Tinyproxy::installed()) GTEST_SKIP() << "tinyproxy is not installed";
  auto tinyproxy = Tinyproxy::start();
  ASSERT_NE(tinyproxy, nullptr) << "tinyproxy did not start";
  auto cert = TestCertificate::make("IP:127.0.0.1");
  ASSERT_TRUE(cert.has_value());

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto server = tls ? std::make_unique<ScriptedWsServer>(cert->identity)
                      : std::make_unique<ScriptedWsServer>();
    // 1008 is fatal, so the client stops after the two events and drain returns.
    server->add(Script().text(property_message(1)).text(property_message(2)).close(1008));
    ProxySettings proxies;
    (tls ? proxies.https : proxies.http) = tinyproxy->url();
    auto client = MqClient::builder()
                      .api_key("zl-eu-secret-key")
                      .uri(server->url("/events"))
                      .ca_file(cert->ca_file())
                      .proxies(proxies)
                      .build();
    ASSERT_TRUE(client.has_value());
    auto receiver = connect(*client);
    EXPECT_THAT(drain(receiver), ElementsAre(property_event(1), property_event(2)));
    EXPECT_THAT(tinyproxy->log(),
                ::testing::HasSubstr("CONNECT 127.0.0.1:" + std::to_string(server->port()) + " HTTP/1.1"));
    // The API key travels only inside the tunnel, so no part of it shows in the proxy's log.
    EXPECT_THAT(tinyproxy->log(), ::testing::Not(::testing::HasSubstr("secret")));
  }
}

TEST_F(ProxyTest, RefusedTunnelIsRetriedAfterTheDelayAndTheProxyNeverSeesTheKey) {
  ConnectProxy proxy;
  // Only the first CONNECT is refused; the second one opens the tunnel.
  proxy.refuse_next("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  server().add(Script().text(property_message(1)).close(1008));
  auto client = client_for(server().url(), "zl-eu-secret-key", ProxySettings{proxy.url(), std::nullopt, std::nullopt});
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
  // A refused tunnel costs one reconnect wait of 1000ms.
  EXPECT_THAT(delay_->waits(), ElementsAre(1000ms));
  EXPECT_EQ(server().connections(), 1u) << "the refused attempt never reached the service";
  std::string authority = "127.0.0.1:" + std::to_string(server().port());
  // Both CONNECT requests are identical, and neither carries Proxy-Authorization.
  EXPECT_THAT(proxy.requests(), ElementsAre("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n",
                                            "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
}

TEST_F(ProxyTest, ExemptHostIsReachedDirectly) {
  ConnectProxy proxy;
  server().add(Script().text(property_message(1)).close(1008));
  auto client = client_for(server().url(), "zl-eu-key", ProxySettings{proxy.url(), proxy.url(), "localhost,127.0.0.1"});
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
  EXPECT_THAT(proxy.requests(), IsEmpty());
}

TEST_F(ProxyTest, UnreachableOrBrokenProxyIsRetriedSilently) {
  struct Case {
    const char* name;
    std::string reply;  // "" : no proxy listening at all
  };
  const Case cases[] = {
      {"nothing listening", ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n"},
      {"proxy's own error", "HTTP/1.1 502 Bad Gateway\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url;
    std::optional<ConnectProxy> proxy;
    // An empty reply stands for a proxy that is gone: its listener is made and then dropped at the
    // end of this block, leaving the port closed.
    if (c.reply.empty()) {
      ConnectProxy gone;
      url = gone.url();  // closed again when `gone` ends
    } else {
      proxy.emplace();
      // Two refusals, one for each of the two attempts this case allows.
      proxy->refuse_next(c.reply);
      proxy->refuse_next(c.reply);
      url = proxy->url();
    }
    MqClient* stopping = nullptr;
    // The second wait stops the client, so each case makes exactly two attempts and two waits.
    // stopping is set after client_for, which works because the callback runs only once the client
    // is connected.
    delay_ = std::make_shared<RecordingDelay>([&] {
      if (delay_->waits().size() == 2) stopping->stop();
    });
    auto client = client_for(server().url(), "zl-eu-key", ProxySettings{url, std::nullopt, std::nullopt});
    stopping = &client;
    auto receiver = connect(client);
    EXPECT_THAT(drain(receiver), IsEmpty());
    EXPECT_THAT(delay_->waits(), ElementsAre(1000ms, 1000ms));
  }
  // Across all cases, no attempt got through to the server.
  EXPECT_EQ(server().connections(), 0u);
}

// A proxy that takes the connection but never answers the CONNECT: the attempt ends
// after the reply time and the client tries again.
TEST_F(ProxyTest, AProxyThatNeverAnswersFailsTheAttemptInTime) {
  // The acceptor listens but never accepts, so the TCP connect can complete while nobody reads or
  // answers the CONNECT.
  boost::asio::ip::tcp::acceptor silent(io_, {boost::asio::ip::make_address("127.0.0.1"), 0});  // never accepts
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  auto proxy = parse_proxy_url(url);
  ASSERT_TRUE(proxy.has_value());
  auto client = client_for(server().url(), "zl-eu-key", ProxySettings{url, std::nullopt, std::nullopt});
  // The first reconnect wait stops the client, so there is a single attempt.
  delay_ = std::make_shared<RecordingDelay>([&] { client.stop(); });
  const auto started = std::chrono::steady_clock::now();
  // A connector whose reply time is 300ms instead of the 30s default drives the client through the
  // internal connect.
  auto receiver = detail::ClientAccess::connect(
      client, io_.get_executor(), detail::ConnectSeams{make_beast_connector(TlsTrust{}, *proxy, 300ms), delay_});
  ASSERT_TRUE(receiver.has_value());
  EXPECT_THAT(drain(*receiver), IsEmpty());
  // The attempt ended only after the reply time had run out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_THAT(delay_->waits(), ElementsAre(1000ms));
  EXPECT_EQ(server().connections(), 0u);
}

}  // namespace
}  // namespace zelo::mq::testing
