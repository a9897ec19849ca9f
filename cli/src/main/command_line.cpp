/*
 * Splits raw arguments into positional values and --name value flags, then checks the parsed line
 * against the command table. The checks cover arity, accepted flags, the devices scope rule and,
 * last, whether the command exists. Each check returns a message or nothing, and
 * check_command_line reports the first one found.
 */
#include "main/command_line.hpp"

#include <algorithm>

#include "main/command_table.hpp"
#include "zelo/json/json.hpp"

namespace zelo::cli {

Result<CommandArgs> scan_flags(std::span<const std::string> raw_args) {
  CommandArgs args;
  for (std::size_t i = 0; i < raw_args.size();) {
    const std::string& arg = raw_args[i];
    // Flags and positional values may interleave: ["h1", "--room", "r2", "x"] gives positional h1
    // and x and the flag room=r2. A repeated flag keeps its last value.
    if (!arg.starts_with("--")) {
      args.positional.push_back(arg);
      ++i;
      continue;
    }
    std::string name = arg.substr(2);
    if (name.empty()) return fail("Invalid flag '--'.");
    // A value may not itself start with "--", so a flag followed by another flag, or by nothing,
    // is refused.
    if (i + 1 >= raw_args.size() || raw_args[i + 1].starts_with("--")) {
      return fail("Flag '--" + name + "' requires a value.");
    }
    args.flags[name] = raw_args[i + 1];
    i += 2;
  }
  return args;
}

std::optional<std::size_t> first_invalid_utf8_argument(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The position returned counts from 1.
    if (!json::is_valid_utf8(args[i])) return i + 1;
  }
  return std::nullopt;
}

std::optional<std::string> check_arity(const CommandLine& line) {
  const CommandInfo* info = find_command(line.command);
  // An unknown command needs no arguments here, which leaves its report to check_known.
  std::size_t minimum = info != nullptr ? info->min_positional : 0;
  std::size_t given = line.args.positional.size();
  if (given >= minimum) return std::nullopt;
  return "'" + line.command + "' requires " + std::to_string(minimum) + " argument(s), got " + std::to_string(given);
}

std::optional<std::string> check_flags(const CommandLine& line) {
  const CommandInfo* info = find_command(line.command);
  std::span<const std::string_view> accepted = info != nullptr ? info->flags : std::span<const std::string_view>{};
  std::vector<std::string> refused;
  for (const auto& [name, value] : line.args.flags) {
    if (std::ranges::find(accepted, name) == accepted.end()) refused.push_back("--" + name);
  }
  if (refused.empty()) return std::nullopt;
  if (accepted.empty()) return "Flags are not supported for '" + line.command + "'.";
  // Sorting fixes the listed order whatever order the flags container iterates in.
  std::ranges::sort(refused);
  std::string list;
  for (const std::string& flag : refused) {
    if (!list.empty()) list += ", ";
    list += flag;
  }
  return "Unknown flag(s) for '" + line.command + "': " + list;
}

std::optional<std::string> check_scope(const CommandLine& line) {
  if (line.command == "devices" && line.args.flags.contains("home") && line.args.flags.contains("room")) {
    return "Use only one scope: --home or --room, not both.";
  }
  return std::nullopt;
}

std::optional<std::string> check_known(const CommandLine& line) {
  if (find_command(line.command) != nullptr) return std::nullopt;
  return "Unknown command: " + line.command;
}

std::optional<CommandLineProblem> check_command_line(const CommandLine& line) {
  // The known-command check runs last, so an unknown command given flags is reported as not
  // supporting flags. Only the unknown-command problem carries true.
  for (auto check : {&check_arity, &check_flags, &check_scope}) {
    if (std::optional<std::string> message = check(line)) return CommandLineProblem{std::move(*message), false};
  }
  if (std::optional<std::string> message = check_known(line)) return CommandLineProblem{std::move(*message), true};
  return std::nullopt;
}

}  // namespace zelo::cli
