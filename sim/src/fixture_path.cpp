/*
 * Finds the fixture relative to the program's own path. fixture_candidates lists the places in
 * priority order, find_fixture returns the first one the supplied test accepts, and
 * default_fixture provides the real program path and a regular-file test.
 */
#include "fixture_path.hpp"

#include <system_error>

namespace zelo::sim {

std::vector<std::filesystem::path> fixture_candidates(const std::filesystem::path& executable) {
  const std::filesystem::path dir = executable.parent_path();
  // lexically_normal removes the "..": /opt/z/bin/zelo-sim gives
  // /opt/z/share/zelo-sim/fixture.json.
  return {(dir / ".." / "share" / "zelo-sim" / "fixture.json").lexically_normal(), dir / "fixture.json"};
}

std::expected<std::filesystem::path, std::string> find_fixture(
    const std::filesystem::path& executable, const std::function<bool(const std::filesystem::path&)>& exists) {
  std::string looked;
  for (const std::filesystem::path& candidate : fixture_candidates(executable)) {
    if (exists(candidate)) return candidate;
    // Collects every rejected place, comma-separated, for the error text.
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  return std::unexpected("no fixture found (looked at " + looked + "); pass --fixture PATH");
}

std::expected<std::filesystem::path, std::string> default_fixture() {
  std::error_code ec;
  // Errors from the existence test are ignored, so an unreadable place counts as missing.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's own path (" + ec.message() + "); pass --fixture PATH");
  return find_fixture(executable, [](const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
  });
}

}  // namespace zelo::sim
