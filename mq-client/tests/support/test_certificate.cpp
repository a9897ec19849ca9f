/*
 * Creates a fresh directory under the system temporary path and runs the certificate script in it
 * with the wanted subject alternative names. When make fails after the directory exists, the local
 * object's destructor removes the directory again. A moved-from object holds an empty path, so
 * only the last owner deletes the files.
 */
#include "support/test_certificate.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace zelo::mq::testing {

std::optional<TestCertificate> TestCertificate::make(std::string_view subject_alt_names) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelo-mq-cert-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  TestCertificate cert{std::filesystem::path(pattern)};
  std::string command = std::string("'") + ZELO_MQ_TEST_CERT_SCRIPT + "' '" + pattern + "' '" +
                        std::string(subject_alt_names) + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return cert;
}

TestCertificate::TestCertificate(TestCertificate&& other) noexcept : dir_(std::move(other.dir_)) {
  other.dir_.clear();
}

TestCertificate::~TestCertificate() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace zelo::mq::testing
