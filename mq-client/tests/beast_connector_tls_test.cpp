// wss: certificate and host-name verification, trust through SSL_CERT_FILE, SNI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/test_certificate.hpp"

namespace zelo::mq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TlsTest : public ConnectionFixture {
 protected:
  // Starts a wss server with a certificate for `names`, scripted to send one event and
  // then a close frame whose code is not allowed (the client must not come back). It
  // hangs up without a TLS close_notify.
  std::optional<TestCertificate> start_server(std::string_view names) {
    auto cert = TestCertificate::make(names);
    if (!cert) return std::nullopt;
    server_ = std::make_unique<ScriptedWsServer>(cert->identity);
    server_->add(Script().text(property_message(1)).raw(frame(0x8, close_payload(1005))));
    return cert;
  }

  // The client never gets past TLS: it retries without sending a request until stopped.
  void expect_refused(const std::string& url) {
    auto client = client_for(url);
    auto receiver = connect(client);
    ASSERT_TRUE(server_->wait_for_connections(2));
    client.stop();
    EXPECT_THAT(drain(receiver), IsEmpty());
    EXPECT_THAT(server_->requests(), ::testing::Each(IsEmpty()));
  }
};

TEST_F(TlsTest, TrustedThroughSslCertFileIsAccepted) {
  auto cert = start_server("IP:127.0.0.1,DNS:localhost");
  ASSERT_TRUE(cert.has_value()) << "openssl could not make a test certificate";
  ScopedEnv trust("SSL_CERT_FILE", cert->ca_file());
  auto client = client_for(server_->url());
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
  EXPECT_THAT(server_->server_names(), ElementsAre("")) << "no server name for an address";
}

TEST_F(TlsTest, ACloseFrameEndsTheReadWhenThePeerKeepsTheConnection) {
  auto cert = TestCertificate::make("IP:127.0.0.1");
  ASSERT_TRUE(cert.has_value());
  ScopedEnv trust("SSL_CERT_FILE", cert->ca_file());
  server_ = std::make_unique<ScriptedWsServer>(cert->identity);
  server_->add(Script().text(property_message(1)).close(1000).hold_after_close());
  server_->add(Script().text(property_message(2)).close(1002).hold_after_close());
  auto client = client_for(server_->url());
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1), property_event(2)));
  EXPECT_THAT(delay_->waits(), ElementsAre(std::chrono::milliseconds(1000)));
  EXPECT_EQ(server_->connections(), 2u);
}

TEST_F(TlsTest, HostNameIsSentAndVerified) {
  auto cert = start_server("DNS:localhost");
  ASSERT_TRUE(cert.has_value());
  ScopedEnv trust("SSL_CERT_FILE", cert->ca_file());
  auto client = client_for("wss://localhost:" + std::to_string(server_->port()) + "/");
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
  EXPECT_THAT(server_->server_names(), ElementsAre("localhost"));
}

TEST_F(TlsTest, UntrustedCertificateIsRefused) {
  auto cert = start_server("IP:127.0.0.1");
  ASSERT_TRUE(cert.has_value());
  ScopedEnv system_roots("SSL_CERT_FILE", std::nullopt);
  expect_refused(server_->url());
}

TEST_F(TlsTest, TrustedCertificateForAnotherHostIsRefused) {
  auto cert = start_server("DNS:mq-eu.zelo.io");
  ASSERT_TRUE(cert.has_value());
  ScopedEnv trust("SSL_CERT_FILE", cert->ca_file());
  expect_refused(server_->url());
}

}  // namespace
}  // namespace zelo::mq::testing
