#pragma once
// A throw-away certificate for 127.0.0.1, made with the openssl program.

#include <memory>
#include <optional>
#include <string>

#include "support/fake_http_server.hpp"

namespace zelo::cli::testing {

struct TestCertificate {
  std::string directory;  // holds both files; removed by the destructor
  TlsIdentity identity;   // self-signed, valid for IP 127.0.0.1 and "localhost", one day
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
  TestCertificate() = default;
  ~TestCertificate();
};

// Creates the key and certificate in a fresh temporary directory; nullptr when the
// openssl program fails (its error text goes to `error`).
std::unique_ptr<TestCertificate> make_test_certificate(std::string* error = nullptr);

}  // namespace zelo::cli::testing
