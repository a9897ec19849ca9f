/*
 * Makes a self-signed certificate and key by running the openssl program inside a fresh mkdtemp
 * directory. The TestCertificate owns that directory and deletes it with both files when
 * destroyed. On any failure the caller gets nullptr, with the reason written through the optional
 * error pointer.
 */
#include "support/test_certificate.hpp"

#include <cstdlib>
#include <filesystem>

#include "support/program.hpp"

namespace zelo::cli::testing {

// Uses the error_code overload so a failed removal is ignored rather than thrown. An empty
// directory means nothing was created.
TestCertificate::~TestCertificate() {
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

std::unique_ptr<TestCertificate> make_test_certificate(std::string* error) {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the real directory path.
  std::string pattern = (std::filesystem::temp_directory_path() / "zelo-cert-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = "mkdtemp failed";
    return nullptr;
  }
  // Created before openssl runs, so a failed run that returns nullptr still removes the directory
  // through the destructor.
  auto cert = std::make_unique<TestCertificate>();
  cert->directory = pattern;
  cert->identity.certificate_file = pattern + "/cert.pem";
  cert->identity.private_key_file = pattern + "/key.pem";
  // Runs with an empty environment map and a 30-second limit. The key is unencrypted (-nodes) and
  // on curve prime256v1.
  ProgramResult r = run_executable(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
       cert->identity.private_key_file, "-out", cert->identity.certificate_file},
      {}, std::nullopt, std::chrono::seconds(30));
  // Any nonzero exit, including a kill, returns nullptr with openssl's standard error as the
  // reason.
  if (r.exit_code != 0) {
    if (error != nullptr) *error = r.err;
    return nullptr;
  }
  return cert;
}

}  // namespace zelo::cli::testing
