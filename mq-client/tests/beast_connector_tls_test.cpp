// wss: certificate and host-name verification, trust through SSL_CERT_FILE, SSL_CERT_DIR
// or the system's roots, SNI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(TlsTest, TrustedThroughAHashedSslCertDirIsAccepted) {
  auto cert = start_server("IP:127.0.0.1");
  ASSERT_TRUE(cert.has_value());
  const std::optional<std::string> hashed = cert->make_hashed_directory();
  ASSERT_TRUE(hashed.has_value()) << "openssl rehash failed";
  ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv trust("SSL_CERT_DIR", *hashed);
  auto client = client_for(server_->url());
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
}

TEST_F(TlsTest, SslCertFileAndSslCertDirAreBothTrusted) {
  auto cert = start_server("IP:127.0.0.1");
  ASSERT_TRUE(cert.has_value());
  auto other = TestCertificate::make("IP:127.0.0.1");
  ASSERT_TRUE(other.has_value());
  const std::optional<std::string> hashed = cert->make_hashed_directory();
  ASSERT_TRUE(hashed.has_value());
  ScopedEnv file("SSL_CERT_FILE", other->ca_file());
  ScopedEnv trust("SSL_CERT_DIR", *hashed);
  auto client = client_for(server_->url());
  auto receiver = connect(client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1)));
}

TEST_F(TlsTest, ADirectoryOfAnotherCaOrACertificateForAnotherHostIsRefused) {
  auto other = TestCertificate::make("IP:127.0.0.1");
  ASSERT_TRUE(other.has_value());
  const std::optional<std::string> other_hashed = other->make_hashed_directory();
  ASSERT_TRUE(other_hashed.has_value());
  ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
  {
    auto cert = start_server("IP:127.0.0.1");
    ASSERT_TRUE(cert.has_value());
    ScopedEnv trust("SSL_CERT_DIR", *other_hashed);
    expect_refused(server_->url());
  }
  auto elsewhere = start_server("DNS:mq-eu.zelo.io");
  ASSERT_TRUE(elsewhere.has_value());
  const std::optional<std::string> hashed = elsewhere->make_hashed_directory();
  ASSERT_TRUE(hashed.has_value());
  ScopedEnv trust("SSL_CERT_DIR", *hashed);
  expect_refused(server_->url());
}

// The bundle is read when the first connection is made; reconnecting reads nothing
// again, so a bundle gone in between changes nothing.
TEST_F(TlsTest, TheTrustIsLoadedOncePerConnector) {
  auto cert = TestCertificate::make("IP:127.0.0.1");
  ASSERT_TRUE(cert.has_value());
  const std::string bundle = cert->directory + "/copy.pem";
  std::filesystem::copy_file(cert->ca_file(), bundle);
  delay_ = std::make_shared<RecordingDelay>([&] { std::filesystem::remove(bundle); });
  server_ = std::make_unique<ScriptedWsServer>(cert->identity);
  server_->add(Script().text(property_message(1)).close(1000));
  server_->add(Script().text(property_message(2)).raw(frame(0x8, close_payload(1005))));
  auto client = MqClient::builder().api_key("zl-eu-test-key").uri(server_->url()).proxies({}).ca_file(bundle).build();
  ASSERT_TRUE(client.has_value());
  auto receiver = connect(*client);
  EXPECT_THAT(drain(receiver), ElementsAre(property_event(1), property_event(2)));
  EXPECT_FALSE(std::filesystem::exists(bundle));
}

}  // namespace
}  // namespace zelo::mq::testing
