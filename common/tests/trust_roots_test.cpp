/*
 * Tests how the TLS trust roots are chosen. A named certificate file or directory wins outright.
 * Failing that, the first system directory the probe reports as hashed is used, then the first
 * bundle file it finds, and otherwise nothing, which leaves the TLS library's default. The table
 * cases use a probe built from sets in place of the filesystem. The real probe is then checked
 * against a temporary directory.
 */
#include "zelo/common/trust_roots.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace zelo {
namespace {

namespace fs = std::filesystem;

TEST(ChooseTrustRootsTest, NamedPlacesWinThenTheHashedDirectoryThenTheBundle) {
  // The first list holds the hashed-directory candidates and the second the bundle files, each
  // tried in the order given.
  const SystemTrustPlaces places{{"/sys/hashed", "/sys/other"}, {"/sys/bundle.crt", "/sys/bundle2.crt"}};
  struct Case {
    const char* what;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    std::set<std::string> hashed;  // directories the probe finds hashed
    std::set<std::string> files;   // files it finds
    // Written as {file, directory}; an empty TrustRoots means the TLS library's default.
    TrustRoots expected;
  };
  const std::vector<Case> cases = {
      {"the file alone, nothing of the system's", "/my/ca.pem", std::nullopt, {"/sys/hashed"}, {"/sys/bundle.crt"},
       {"/my/ca.pem", std::nullopt}},
      {"the directory alone, even when not hashed", std::nullopt, "/my/dir", {"/sys/hashed"}, {"/sys/bundle.crt"},
       {std::nullopt, "/my/dir"}},
      {"both named: both", "/my/ca.pem", "/my/dir:/my/dir2", {}, {}, {"/my/ca.pem", "/my/dir:/my/dir2"}},
      {"the system's hashed directory", std::nullopt, std::nullopt, {"/sys/hashed"}, {"/sys/bundle.crt"},
       {std::nullopt, "/sys/hashed"}},
      {"a later hashed directory", std::nullopt, std::nullopt, {"/sys/other"}, {"/sys/bundle.crt"},
       {std::nullopt, "/sys/other"}},
      {"no hashed directory: the first bundle found", std::nullopt, std::nullopt, {}, {"/sys/bundle2.crt"},
       {"/sys/bundle2.crt", std::nullopt}},
      {"nothing found: the TLS library's default", std::nullopt, std::nullopt, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The lambdas capture the case by reference, so each case alone decides what exists.
    TrustProbe probe{[&](const std::string& path) { return c.hashed.contains(path); },
                     [&](const std::string& path) { return c.files.contains(path); }};
    EXPECT_EQ(choose_trust_roots(c.cert_file, c.cert_dir, probe, places), c.expected) << c.what;
  }
}

TEST(ChooseTrustRootsTest, ReadsTheVariablesSetAndNotEmpty) {
  std::map<std::string, std::string> vars{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", "/my/dir"}};
  EnvironmentReader env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  // An SSL_CERT_FILE set to the empty string counts as unset, so only the directory comes through.
  EXPECT_EQ(trust_roots_from(env), (TrustRoots{std::nullopt, "/my/dir"}));
  // The reader captured `vars` by reference, so reassigning it changes what the next call sees.
  vars = {{"SSL_CERT_FILE", "/my/ca.pem"}};
  EXPECT_EQ(trust_roots_from(env), (TrustRoots{"/my/ca.pem", std::nullopt}));
}

TEST(FilesystemTrustProbeTest, ADirectoryIsHashedWhenItHoldsASubjectHashName) {
  char pattern[] = "/tmp/trust-probe-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const TrustProbe probe = filesystem_trust_probe();
  std::ofstream(dir / "ca.pem") << "x";
  // A directory with a hash-like name must not count.
  fs::create_directory(dir / "0123abcd.0.d");
  EXPECT_FALSE(probe.is_hashed_directory(dir.string())) << "no subject-hash name yet";
  // These names have a wrong suffix, uppercase hex, seven hex digits, or no number after the dot,
  // so none of them counts.
  for (const char* name : {"0123abcd.x", "0123ABCD.0", "0123abc.0", "0123abcd."}) std::ofstream(dir / name) << "x";
  EXPECT_FALSE(probe.is_hashed_directory(dir.string()));
  // Eight lowercase hex digits, a dot and a decimal number make a subject-hash name; here it is a
  // symlink.
  fs::create_symlink("ca.pem", dir / "0123abcd.12");
  EXPECT_TRUE(probe.is_hashed_directory(dir.string()));
  EXPECT_FALSE(probe.is_hashed_directory((dir / "missing").string()));
  // is_file follows the link to the regular file behind it.
  EXPECT_TRUE(probe.is_file((dir / "0123abcd.12").string())) << "a link to a file";
  EXPECT_FALSE(probe.is_file(dir.string()));
  EXPECT_FALSE(probe.is_file((dir / "missing").string()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelo
