// Which servers the API client trusts, as SSL_CERT_FILE and SSL_CERT_DIR name them or
// the system's roots decide, on the wire: a verified server gets the request, any other
// gets nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "support/fake_http_server.hpp"
#include "support/map_environment.hpp"
#include "support/recording_sleeper.hpp"
#include "support/test_certificate.hpp"
#include "zelo/openapi/api_client.hpp"

namespace zelo::openapi {
namespace {

using testing::FakeHttpServer;
using testing::RecordingSleeper;
using testing::Reply;
using testing::TestCertificate;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

TEST(HttpsTrustTest, TheNamedOrSystemRootsDecideAndNothingGoesToAnUnverifiedServer) {
  std::string why;
  // Three certificates, each from its own CA: two name the loopback address and one names another
  // host, so a case can fail either on the issuer or on the name.
  auto cert = TestCertificate::make("IP:127.0.0.1", &why);
  ASSERT_TRUE(cert) << why;
  auto other = TestCertificate::make("IP:127.0.0.1", &why);  // another CA
  ASSERT_TRUE(other) << why;
  auto elsewhere = TestCertificate::make("DNS:elsewhere.invalid", &why);  // trusted, for another host
  ASSERT_TRUE(elsewhere) << why;
  // When the system bundle exists it goes into this directory beside the CA, so the first case
  // covers the system roots and the CA together.
  const std::optional<std::string> hashed = cert->make_hashed_directory(
      std::filesystem::exists(kSystemBundle) ? std::optional<std::string>(kSystemBundle) : std::nullopt);
  const std::optional<std::string> other_hashed = other->make_hashed_directory();
  const std::optional<std::string> elsewhere_hashed = elsewhere->make_hashed_directory();
  ASSERT_TRUE(hashed && other_hashed && elsewhere_hashed) << "openssl rehash failed";

  // Both servers stay up across all cases, which is why each case counts the requests already
  // recorded before it sends.
  FakeHttpServer server(cert->identity);
  FakeHttpServer wrong_host(elsewhere->identity);
  for (FakeHttpServer* s : {&server, &wrong_host}) {
    // Every request gets the same success reply, so a failed case can only come from the
    // connection, not from the answer.
    s->set_handler([](const testing::RecordedRequest&) { return Reply::success("\"secure\""); });
  }

  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    FakeHttpServer* target;
    bool trusted;
  };
  // Empty variables count as unset, so that case falls back to the system roots, which do not hold
  // the test CA.
  const std::vector<Case> cases = {
      {"the system's roots and the CA, through SSL_CERT_DIR", {{"SSL_CERT_DIR", *hashed}}, &server, true},
      {"the CA's bundle, through SSL_CERT_FILE", {{"SSL_CERT_FILE", cert->ca_file()}}, &server, true},
      {"both variables: either may hold the CA",
       {{"SSL_CERT_FILE", other->ca_file()}, {"SSL_CERT_DIR", *hashed}}, &server, true},
      {"both variables, the file holding it", {{"SSL_CERT_FILE", cert->ca_file()}, {"SSL_CERT_DIR", *other_hashed}},
       &server, true},
      {"a directory of another CA", {{"SSL_CERT_DIR", *other_hashed}}, &server, false},
      {"a bundle of another CA", {{"SSL_CERT_FILE", other->ca_file()}}, &server, false},
      {"the system's roots", {}, &server, false},
      {"empty variables are unset", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, &server, false},
      {"a trusted certificate for another host, through the directory", {{"SSL_CERT_DIR", *elsewhere_hashed}},
       &wrong_host, false},
      {"a trusted certificate for another host, through the file", {{"SSL_CERT_FILE", elsewhere->ca_file()}},
       &wrong_host, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> vars = c.vars;
    // emplace adds the key and base URL beside the case's own variables, and the client is created
    // from an environment built from this map.
    vars.emplace("ZELO_API_KEY", "zl-AYsecretKey42");
    vars.emplace("ZELO_BASE_URL", c.target->base_url());
    RecordingSleeper sleeper;
    auto api = ApiClient::create(zelo::testing::env_of(vars), sleeper);
    ASSERT_TRUE(api);
    const std::size_t before = c.target->requests().size();
    auto answer = api->get("/x");
    if (c.trusted) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(answer->value(), "secure");
      EXPECT_EQ(c.target->requests().size(), before + 1);
    } else {
      // A server that fails verification must see no request at all, and the failure is reported
      // with the same message as an unreachable server.
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message(), "Unable to connect to Zelo API. Please check your network.");
      EXPECT_EQ(c.target->requests().size(), before);
    }
  }
}

}  // namespace
}  // namespace zelo::openapi
