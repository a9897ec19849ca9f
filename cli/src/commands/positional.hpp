#pragma once
// Guards a runner against fewer positional arguments than it reads. The front end
// rejects such command lines first; this keeps a runner safe when called directly.

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/command_args.hpp"

namespace zelo::cli {

inline Result<void> require_positional(const CommandArgs& args, std::string_view command, std::size_t count) {
  if (args.positional.size() >= count) return {};
  return fail("'" + std::string(command) + "' requires " + std::to_string(count) + " argument(s), got " +
              std::to_string(args.positional.size()));
}

}  // namespace zelo::cli
