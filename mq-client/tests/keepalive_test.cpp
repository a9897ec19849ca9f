// The opt-in parts of a connection: keepalive pings and the idle limit, the handshake
// time-out, and the connection marks in the event channel. The intervals are set short
// through the options.

#include <algorithm>
#include <functional>

#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection_fixture.hpp"
#include "support/test_certificate.hpp"

namespace zelo::mq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

using OptionsTest = ConnectionFixture;

MqClientBuilder builder_for(const std::string& url, ProxySettings proxies = {}) {
  auto builder = MqClient::builder();
  builder.api_key("zl-eu-test-key").uri(url).proxies(std::move(proxies));
  return builder;
}

MqClient build(const MqClientBuilder& builder) {
  auto client = builder.build();
  EXPECT_TRUE(client.has_value()) << client.error().display();
  return std::move(*client);
}

std::size_t pings_on(const ScriptedWsServer& server, std::size_t connection) {
  auto frames = server.frames_from_client(connection);
  return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const ClientFrame& f) {
    return f.opcode == 0x9 && f.payload.empty();
  }));
}

TEST(MqClientOptionsTest, IntervalsAndTimeOutMustBePositive) {
  auto with = [](auto set) {
    auto builder = builder_for("ws://127.0.0.1:1/");
    set(builder);
    return builder.build();
  };
  EXPECT_TRUE(with([](MqClientBuilder& b) { b.keepalive().handshake_timeout(1ms).report_connections(); }));
  const std::function<void(MqClientBuilder&)> wrong[] = {
      [](MqClientBuilder& b) { b.keepalive({0ms, 75s}); },
      [](MqClientBuilder& b) { b.keepalive({30s, -1ms}); },
      [](MqClientBuilder& b) { b.handshake_timeout(0ms); },
  };
  for (const auto& set : wrong) {
    auto result = with(set);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, MqError::Kind::Config);
  }
  Keepalive defaults;
  EXPECT_EQ(defaults.ping_interval, 30s);
  EXPECT_EQ(defaults.idle_limit, 75s);
}

// The service stays silent after the upgrade: the client pings it, gives up once a
// read has waited the idle limit, and reconnects after the usual delay.
TEST_F(OptionsTest, ASilentConnectionIsPingedThenTreatedAsAReadError) {
  server().add(Script());  // upgrade, then silence
  server().add(Script().text(property_message(1)).close(1008));
  auto client = build(builder_for(server().url()).keepalive({20ms, 200ms}));
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
  EXPECT_THAT(delay_->waits(), ElementsAre(1000ms));
  EXPECT_EQ(server().connections(), 2u);
  EXPECT_GE(pings_on(server(), 0), 2u);
  EXPECT_TRUE(server().wait_for([&] { return server().connection_ended(0); }));
}

// The same over TLS, where the pings are written while a read of the TLS stream waits.
TEST_F(OptionsTest, ASilentTlsConnectionIsPingedThenTreatedAsAReadError) {
  auto cert = TestCertificate::make("IP:127.0.0.1");
  ASSERT_TRUE(cert.has_value()) << "openssl could not make a test certificate";
  server_ = std::make_unique<ScriptedWsServer>(cert->identity);
  server().add(Script());
  server().add(Script().text(property_message(1)).close(1008));
  auto client = build(builder_for(server().url()).ca_file(cert->ca_file()).keepalive({20ms, 200ms}));
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
  EXPECT_THAT(delay_->waits(), ElementsAre(1000ms));
  EXPECT_GE(pings_on(server(), 0), 2u);
}

// Pings go out beside the reads: a busy connection is pinged too, and its pongs and
// close frame still arrive whole (writes take turns).
TEST_F(OptionsTest, PingsGoOutBesideTheReadsWithoutBreakingOtherFrames) {
  Script busy;
  for (int i = 0; i < 50; ++i) busy.ping("p" + std::to_string(i));
  busy.await_pongs(50).pause().close(1008);
  server().add(busy);
  auto client = build(builder_for(server().url()).keepalive({1ms, 10s}));
  auto receiver = connect(client);
  ASSERT_TRUE(server().wait_for([&] { return pings_on(server(), 0) >= 3; }));
  server().resume();
  EXPECT_THAT(drain(receiver), IsEmpty());
  ASSERT_TRUE(server().wait_for([&] { return server().connection_ended(0); }));
  std::vector<std::string> pongs;
  for (const ClientFrame& f : server().frames_from_client(0)) {
    if (f.opcode == 0xA) pongs.push_back(f.payload);
  }
  ASSERT_EQ(pongs.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(pongs[i], "p" + std::to_string(i));
  EXPECT_EQ(server().frames_from_client(0).back(), (ClientFrame{0x8, close_payload(1008)}));
}

// A peer that takes the TCP connection and never answers: the attempt ends at the
// handshake time-out (well before the proxy's own reply time), and the client tries again.
TEST_F(OptionsTest, AnAttemptThatIsNeverAnsweredEndsAtTheHandshakeTimeOut) {
  boost::asio::ip::tcp::acceptor silent(io_, {boost::asio::ip::make_address("127.0.0.1"), 0});  // never accepts
  const std::string address = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  struct Case {
    const char* name;
    std::string url;
    ProxySettings proxies;
  };
  const Case cases[] = {
      {"upgrade not answered", "ws://" + address + "/", {}},
      {"TLS not answered", "wss://" + address + "/", {}},
      {"CONNECT not answered", server().url(), ProxySettings{"http://" + address, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = build(builder_for(c.url, c.proxies).handshake_timeout(150ms));
    int waits = 0;
    delay_ = std::make_shared<RecordingDelay>([&] {
      if (++waits == 2) client.stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto receiver = connect(client);
    EXPECT_THAT(drain(receiver), IsEmpty());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_THAT(delay_->waits(), ElementsAre(1000ms, 1000ms));
  }
  EXPECT_EQ(server().connections(), 0u);
}

// Each connection is marked before its events; the second mark is the reconnect.
TEST_F(OptionsTest, EachConnectionIsReportedBeforeItsEvents) {
  server().add(Script().text(property_message(1)).close(1000));
  server().add(Script().text(property_message(2)).text(property_message(3)).close(1008));
  auto client = build(builder_for(server().url()).report_connections());
  auto receiver = connect(client);
  std::vector<std::string> seen;
  std::vector<MqEvent> batch;
  for (;;) {
    RecvStatus status = receiver.recv_batch(batch);
    if (status == RecvStatus::Closed) break;
    ASSERT_NE(status, RecvStatus::Woken);
    if (status == RecvStatus::Connected) seen.push_back("connected");
    for (const MqEvent& event : batch) {
      seen.push_back("event " + json::to_compact(std::get<DevicePropertyChange>(event).status.at(0).value));
    }
  }
  EXPECT_THAT(seen, ElementsAre("connected", "event 1", "connected", "event 2", "event 3"));
}

}  // namespace
}  // namespace zelo::mq::testing
