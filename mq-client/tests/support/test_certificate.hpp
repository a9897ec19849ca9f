#pragma once
// A throw-away CA and server certificate for TLS tests, made by make_test_cert.sh in
// a temporary directory that is removed again with the object.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelo::mq::testing {

class TestCertificate {
 public:
  // `subject_alt_names` in openssl's form, e.g. "IP:127.0.0.1,DNS:localhost".
  // Nothing when openssl failed.
  static std::optional<TestCertificate> make(std::string_view subject_alt_names = "IP:127.0.0.1,DNS:localhost");

  TestCertificate(TestCertificate&& other) noexcept;
  TestCertificate& operator=(TestCertificate&&) = delete;
  ~TestCertificate();

  std::string ca_file() const { return (dir_ / "ca.pem").string(); }      // trust this
  std::string cert_file() const { return (dir_ / "server.pem").string(); }
  std::string key_file() const { return (dir_ / "server.key").string(); }

 private:
  explicit TestCertificate(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace zelo::mq::testing
