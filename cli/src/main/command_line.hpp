#pragma once
// The command line of one run, and the checks it must pass before anything is sent.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/command_args.hpp"

namespace zelo::cli {

struct CommandLine {
  std::string command;                // the command word, unchanged
  std::vector<std::string> raw_args;  // everything after it, for the error report
  CommandArgs args;                   // positional arguments and flags
};

// Splits the raw arguments: "--name value" is a flag (a later one replaces an earlier
// one), everything else is positional. Fails on a bare "--" or a flag without a value.
Result<CommandArgs> scan_flags(std::span<const std::string> raw_args);

// The first argument (numbered from 1, the command word) that is not valid UTF-8.
std::optional<std::size_t> first_invalid_utf8_argument(std::span<const std::string> args);

struct CommandLineProblem {
  std::string message;
  bool show_usage = false;  // only an unknown command word adds the usage text
};

// Minimum arity, flag acceptance, the devices scope and the known-command check, in
// that order; the first that fails.
std::optional<CommandLineProblem> check_command_line(const CommandLine& line);

// The individual checks, for tests.
std::optional<std::string> check_arity(const CommandLine& line);
std::optional<std::string> check_flags(const CommandLine& line);
std::optional<std::string> check_scope(const CommandLine& line);
std::optional<std::string> check_known(const CommandLine& line);

}  // namespace zelo::cli
