/*
 * Makes a throw-away CA and a server certificate signed by it by running the openssl program in a
 * fresh temporary directory. The returned object owns that directory: its destructor deletes it,
 * and the move constructor empties the source's path so only one object ever deletes it.
 * make_hashed_directory builds a subdirectory that certificate verifiers can search: it holds the
 * CA, optionally more certificates split one per file, and the links `openssl rehash` adds.
 */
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
  // mkdtemp replaces the trailing XXXXXX of `pattern` in place, so from here on `pattern` names
  // the directory it created.
  if (::mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = "mkdtemp failed";
    return std::nullopt;
  }
  // `cert` owns the directory from this point, so each early return below deletes it and any
  // partial files through the destructor.
  TestCertificate cert{pattern};
  const std::string dir = pattern + "/";
  // Passed to the signing step through -extfile: the server certificate gets the given alternative
  // names, is not a CA, and is only for server authentication.
  std::ofstream(dir + "server.ext") << "subjectAltName=" << subject_alt_names
                                    << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n";
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Puts the shared new-key options (P-256 EC key, unencrypted because of -nodes) between a
  // command's head and tail.
  auto with_key = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ec_key.begin(), ec_key.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Each CA has a name of its own: a verifier looks issuers up by name.
  const std::string ca_name = "/CN=zelo test CA " + std::filesystem::path(pattern).filename().string();
  // Runs in order: a self-signed CA valid for 3650 days, then a server key and signing request,
  // then the CA signs that request; -CAcreateserial writes a serial file next to ca.pem.
  const std::vector<std::vector<std::string>> steps = {
      with_key({"req", "-x509"},
               {"-keyout", dir + "ca.key", "-out", dir + "ca.pem", "-days", "3650", "-subj", ca_name}),
      with_key({"req"}, {"-keyout", dir + "server.key", "-out", dir + "server.csr", "-subj", "/CN=zelo test server"}),
      {"x509", "-req", "-in", dir + "server.csr", "-CA", dir + "ca.pem", "-CAkey", dir + "ca.key", "-CAcreateserial",
       "-out", dir + "server.pem", "-days", "3650", "-extfile", dir + "server.ext"},
  };
  for (const auto& args : steps) {
    ProgramResult r = run_executable("/usr/bin/openssl", args, {}, std::nullopt, std::chrono::seconds(30));
    // The first failing step stops the loop and hands its error output to `error`.
    if (r.exit_code != 0) {
      if (error != nullptr) *error = r.err;
      return std::nullopt;
    }
  }
  // Appending ca.pem makes the server certificate file a chain: server first, then CA.
  std::ofstream(dir + "server.pem", std::ios::app) << std::ifstream(dir + "ca.pem").rdbuf();
  return cert;
}

std::optional<std::string> TestCertificate::make_hashed_directory(const std::optional<std::string>& more) const {
  const std::string hashed = directory + "/hashed";
  std::error_code ec;
  // An existing directory is not an error, so a second call reuses it, and overwrite_existing
  // replaces the earlier CA copy.
  std::filesystem::create_directory(hashed, ec);
  std::filesystem::copy_file(ca_file(), hashed + "/zelo-test-ca.pem", std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) return std::nullopt;
  if (more) {
    // One certificate per file: a hashed directory's lookup reads the first of each.
    std::ifstream in(*more);
    std::string line;
    std::ofstream out;
    int count = 0;
    // Each BEGIN line opens the next file (more-1.pem, more-2.pem, ...); lines before the first
    // BEGIN or after an END are dropped because no file is open.
    while (std::getline(in, line)) {
      if (line.starts_with("-----BEGIN CERTIFICATE-----")) {
        out = std::ofstream(hashed + "/more-" + std::to_string(++count) + ".pem");
      }
      if (out.is_open()) out << line << "\n";
      if (line.starts_with("-----END CERTIFICATE-----")) out.close();
    }
  }
  // rehash adds links named by subject hash so a lookup by issuer name finds each certificate.
  ProgramResult r = run_executable("/usr/bin/openssl", {"rehash", hashed}, {}, std::nullopt, std::chrono::seconds(60));
  if (r.exit_code != 0) return std::nullopt;
  return hashed;
}

TestCertificate::TestCertificate(std::string dir)
    : directory(std::move(dir)), identity{directory + "/server.pem", directory + "/server.key"} {}

TestCertificate::TestCertificate(TestCertificate&& other) noexcept
    : directory(std::move(other.directory)), identity(std::move(other.identity)) {
  // An empty path tells the moved-from object's destructor to leave the files alone.
  other.directory.clear();
}

TestCertificate::~TestCertificate() {
  if (directory.empty()) return;
  std::error_code ec;
  // The error_code overload does not throw, so a failed removal is ignored.
  std::filesystem::remove_all(directory, ec);
}

}  // namespace zelo::testing
