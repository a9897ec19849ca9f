#pragma once
// Where zelo-sim finds its fixture when --fixture is not given: beside the program, so
// an installed, relocated or extracted copy works without the source tree.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelo::sim {

// The places looked at, in order, for the program at `executable`:
// <dir>/../share/zelo-sim/fixture.json (an install prefix or an unpacked package), then
// <dir>/fixture.json (the build tree, where the build copies the fixture).
std::vector<std::filesystem::path> fixture_candidates(const std::filesystem::path& executable);

// The first candidate for which `exists` holds; the error names every place looked at.
std::expected<std::filesystem::path, std::string> find_fixture(
    const std::filesystem::path& executable, const std::function<bool(const std::filesystem::path&)>& exists);

// find_fixture for the running program (its path from /proc, symbolic links resolved)
// and the regular files on disk.
std::expected<std::filesystem::path, std::string> default_fixture();

}  // namespace zelo::sim
