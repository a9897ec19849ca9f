#pragma once
// A throw-away CA and a server certificate signed by it, made with the openssl program
// in a temporary directory that is removed again with the object.

#include <optional>
#include <string>
#include <string_view>

namespace zelo::testing {

// PEM files of the certificate (chain) and private key a TLS server presents.
struct TlsIdentity {
  std::string certificate_file;
  std::string private_key_file;
};

struct TestCertificate {
  // `subject_alt_names` in openssl's form, e.g. "IP:127.0.0.1,DNS:localhost". Nothing
  // when openssl failed; its error output then goes to `error`.
  static std::optional<TestCertificate> make(std::string_view subject_alt_names = "IP:127.0.0.1,DNS:localhost",
                                             std::string* error = nullptr);

  std::string directory;  // holds the files
  // The server's certificate followed by the CA's (so trusting this file trusts the
  // server too), and its key.
  TlsIdentity identity;
  std::string ca_file() const { return directory + "/ca.pem"; }  // the CA alone
  // A hashed directory (as `openssl rehash` makes it) holding the CA and the PEM
  // bundle `more` when given; nothing when openssl failed.
  std::optional<std::string> make_hashed_directory(const std::optional<std::string>& more = std::nullopt) const;

  TestCertificate(TestCertificate&& other) noexcept;
  TestCertificate& operator=(TestCertificate&&) = delete;
  ~TestCertificate();

 private:
  explicit TestCertificate(std::string dir);
};

// A certificate for IP 127.0.0.1 and "localhost".
inline std::optional<TestCertificate> make_test_certificate(std::string* error = nullptr) {
  return TestCertificate::make("IP:127.0.0.1,DNS:localhost", error);
}

}  // namespace zelo::testing
