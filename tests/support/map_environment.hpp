/*
 * Builds an EnvironmentReader over a fixed map so a test can hand code an exact environment; any
 * name missing from the map reads as unset.
 */
#pragma once

#include <map>
#include <optional>
#include <string>

#include "zelo/common/environment.hpp"

namespace zelo::testing {

// An environment that holds exactly `vars`.
inline EnvironmentReader env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace zelo::testing
