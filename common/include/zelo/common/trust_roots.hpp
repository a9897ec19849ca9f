#pragma once
// Where the certificates that TLS peers are verified against come from, for every TLS
// client of the project (HTTPS, wss, the broker connection). A hashed directory (the
// layout OpenSSL's c_rehash/`openssl rehash` make: links named <subject hash>.<n>) lets
// a verifier read only the roots a peer's chain needs; a bundle is read whole on every
// connection's set-up, which costs more than the rest of a small query.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zelo/common/environment.hpp"

namespace zelo {

// A bundle, a hashed directory, or both (certificates in either are trusted). Neither:
// the TLS library's own default.
struct TrustRoots {
  std::optional<std::string> file;       // PEM bundle
  std::optional<std::string> directory;  // hashed directory; may be a ':'-separated list

  friend bool operator==(const TrustRoots&, const TrustRoots&) = default;
};

// The file system as the choice sees it.
struct TrustProbe {
  std::function<bool(const std::string& path)> is_hashed_directory;
  std::function<bool(const std::string& path)> is_file;
};

// This machine's file system: a directory counts as hashed when it holds at least one
// entry named by a subject hash (8 hex digits, '.', a number).
TrustProbe filesystem_trust_probe();

// The system's usual places: hashed directories, then bundles, first found wins.
struct SystemTrustPlaces {
  std::vector<std::string> directories{"/etc/ssl/certs"};
  std::vector<std::string> bundles{"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                   "/etc/ssl/cert.pem"};
};

// `cert_file` and `cert_dir` (SSL_CERT_FILE and SSL_CERT_DIR, or a caller's own) are
// used as given, both when both are set. Without either: the first hashed system
// directory, else the first system bundle that exists, else neither.
TrustRoots choose_trust_roots(const std::optional<std::string>& cert_file, const std::optional<std::string>& cert_dir,
                              const TrustProbe& probe, const SystemTrustPlaces& places = {});

// choose_trust_roots() with SSL_CERT_FILE and SSL_CERT_DIR from `env` (set and not
// empty) and this machine's file system.
TrustRoots trust_roots_from(const EnvironmentReader& env);

}  // namespace zelo
