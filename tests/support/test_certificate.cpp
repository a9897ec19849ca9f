#include "support/test_certificate.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/child_process.hpp"

namespace zelo::testing {

std::optional<TestCertificate> TestCertificate::make(std::string_view subject_alt_names, std::string* error) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelo-cert-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = "mkdtemp failed";
    return std::nullopt;
  }
  TestCertificate cert{pattern};
  const std::string dir = pattern + "/";
  std::ofstream(dir + "server.ext") << "subjectAltName=" << subject_alt_names
                                    << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n";
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with_key = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ec_key.begin(), ec_key.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<std::vector<std::string>> steps = {
      with_key({"req", "-x509"},
               {"-keyout", dir + "ca.key", "-out", dir + "ca.pem", "-days", "3650", "-subj", "/CN=zelo test CA"}),
      with_key({"req"}, {"-keyout", dir + "server.key", "-out", dir + "server.csr", "-subj", "/CN=zelo test server"}),
      {"x509", "-req", "-in", dir + "server.csr", "-CA", dir + "ca.pem", "-CAkey", dir + "ca.key", "-CAcreateserial",
       "-out", dir + "server.pem", "-days", "3650", "-extfile", dir + "server.ext"},
  };
  for (const auto& args : steps) {
    ProgramResult r = run_executable("/usr/bin/openssl", args, {}, std::nullopt, std::chrono::seconds(30));
    if (r.exit_code != 0) {
      if (error != nullptr) *error = r.err;
      return std::nullopt;
    }
  }
  std::ofstream(dir + "server.pem", std::ios::app) << std::ifstream(dir + "ca.pem").rdbuf();
  return cert;
}

TestCertificate::TestCertificate(std::string dir)
    : directory(std::move(dir)), identity{directory + "/server.pem", directory + "/server.key"} {}

TestCertificate::TestCertificate(TestCertificate&& other) noexcept
    : directory(std::move(other.directory)), identity(std::move(other.identity)) {
  other.directory.clear();
}

TestCertificate::~TestCertificate() {
  if (directory.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
}

}  // namespace zelo::testing
