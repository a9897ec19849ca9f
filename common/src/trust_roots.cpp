/*
 * Picks the trust roots for TLS. A caller's file or directory wins outright; otherwise the probe
 * tests the system directories and then the bundles, each in list order, and the first hit is
 * used. The file-system probe counts a directory as hashed once it finds one entry named by eight
 * lower-case hex digits, a dot and decimal digits.
 */
#include "zelo/common/trust_roots.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zelo {

namespace {

bool is_hash_name(std::string_view name) {
  // For example, "5ed36f99.0" has ten bytes with the dot at index 8; a shorter name, or one with
  // upper-case hex, fails.
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (i < 8 ? !hex : i > 8 && (c < '0' || c > '9')) return false;
  }
  return true;
}

bool holds_hash_links(const std::string& path) {
  std::error_code ec;
  // An error while opening or advancing stops the walk with false instead of throwing.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_hash_name(it->path().filename().native())) return true;
  }
  return false;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  // The error_code overload gives false for a missing path instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

TrustProbe filesystem_trust_probe() { return TrustProbe{holds_hash_links, is_regular_file}; }

TrustRoots choose_trust_roots(const std::optional<std::string>& cert_file, const std::optional<std::string>& cert_dir,
                              const TrustProbe& probe, const SystemTrustPlaces& places) {
  if (cert_file || cert_dir) return TrustRoots{cert_file, cert_dir};
  for (const std::string& directory : places.directories) {
    if (probe.is_hashed_directory(directory)) return TrustRoots{std::nullopt, directory};
  }
  for (const std::string& bundle : places.bundles) {
    if (probe.is_file(bundle)) return TrustRoots{bundle, std::nullopt};
  }
  return {};
}

TrustRoots trust_roots_from(const EnvironmentReader& env) {
  return choose_trust_roots(usable_variable(env, "SSL_CERT_FILE", VariableContent::bytes),
                            usable_variable(env, "SSL_CERT_DIR", VariableContent::bytes), filesystem_trust_probe());
}

}  // namespace zelo
