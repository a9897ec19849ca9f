#pragma once
// The seventeen command words: what the front end checks for each, and its runner.

#include <cstddef>
#include <span>
#include <string_view>

#include "commands/command_args.hpp"

namespace zelo::cli {

struct CommandInfo {
  std::string_view word;
  std::size_t min_positional;                  // fewer positional arguments are refused
  std::span<const std::string_view> flags;     // accepted flag names
  CommandRunner runner;
};

// The table in usage-text order.
std::span<const CommandInfo> command_table();

// The entry for `word` (exact match), or nullptr.
const CommandInfo* find_command(std::string_view word);

// Runs the command's runner; the word must be in the table.
Result<JsonResult> run_command(std::string_view word, const CommandArgs& args, CommandContext& ctx);

}  // namespace zelo::cli
