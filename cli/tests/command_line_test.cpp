// The flag scan and the command-line checks, in their order.
#include <gtest/gtest.h>

#include "main/command_line.hpp"

namespace zelo::cli {
namespace {

using Args = std::vector<std::string>;
using Flags = std::map<std::string, std::string>;

// The scan splits raw words into positional words and flag pairs. A word starting with "--" takes
// the next word as its value, even when that value starts with "-" or is empty. Single-dash words
// and a lone "-" stay positional. "--home=1" is not split at "=", so "home=1" becomes the flag
// name and "x" its value.
TEST(ScanFlagsTest, SplitsFlagsFromPositionalArguments) {
  struct Case {
    Args raw;
    Args positional;
    Flags flags;
  };
  // Trace of the third case: "a" is positional, "--home" takes "1", "b" is positional, then
  // "--home" takes "2". The later value replaces the earlier one, giving positional {a, b} and
  // flags {home: 2}.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"--home", "5"}, {}, {{"home", "5"}}},
      {{"a", "--home", "1", "b", "--home", "2"}, {"a", "b"}, {{"home", "2"}}},
      {{"--home=1", "x"}, {}, {{"home=1", "x"}}},
      {{"dev1", "-"}, {"dev1", "-"}, {}},
      {{"--x", "-5", "-y"}, {"-y"}, {{"x", "-5"}}},
      {{"--x", ""}, {}, {{"x", ""}}},
      {{"help", "-h"}, {"help", "-h"}, {}},
  };
  for (const auto& c : cases) {
    auto scanned = scan_flags(c.raw);
    // ASSERT ends this case on an error, so the dereferences below never touch a failed result.
    ASSERT_TRUE(scanned) << scanned.error().message();
    EXPECT_EQ(scanned->positional, c.positional);
    EXPECT_EQ(scanned->flags, c.flags);
  }
}

// The scan returns only an error, with no partial result. A flag followed by nothing, or by
// another "--" word, has no value. A bare "--" is itself an invalid flag. In {"--b", "--", "--"},
// "--b" meets "--" as its next word, so the error names "--b" and the later words are never
// examined.
TEST(ScanFlagsTest, StopsAtTheFirstMalformedFlag) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--home"}, "Flag '--home' requires a value."},
      {{"--home", "--room", "7"}, "Flag '--home' requires a value."},
      {{"--"}, "Invalid flag '--'."},
      {{"--", "5"}, "Invalid flag '--'."},
      {{"x", "--a", "1", "--b"}, "Flag '--b' requires a value."},
      {{"--b", "--", "--"}, "Flag '--b' requires a value."},
      {{"--", "--b"}, "Invalid flag '--'."},
  };
  for (const auto& [raw, message] : cases) {
    auto scanned = scan_flags(raw);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message(), message);
  }
}

// The cases fix the order of the checks. Flags on a command that takes none are reported even for
// an unknown command. An unknown command sets show_usage. For 'rooms', a missing argument is
// reported even though a flag is present. Unknown flags are listed sorted and prefixed with "--",
// and they come before the one-scope rule. Extra positional words pass. Command names are
// case-sensitive, and a flag-like word in the command slot is just an unknown command.
TEST(CheckCommandLineTest, ReportsTheFirstFailingCheck) {
  struct Case {
    std::string command;
    Args positional;
    Flags flags;
    std::string message;  // "" when every check passes
    // Only the unknown-command cases set this; every other failure is expected without usage.
    bool show_usage = false;
  };
  const std::vector<Case> cases = {
      {"homes", {}, {}, ""},
      {"homes", {"extra"}, {}, ""},
      {"rooms", {}, {{"x", "1"}}, "'rooms' requires 1 argument(s), got 0"},
      {"stats_data", {"a", "b", "c", "d"}, {}, "'stats_data' requires 5 argument(s), got 4"},
      {"ipc_video_fetch", {"d", "5"}, {}, "'ipc_video_fetch' requires 3 argument(s), got 2"},
      {"homes", {}, {{"home", "1"}}, "Flags are not supported for 'homes'."},
      {"devices", {}, {{"zeta", "1"}, {"alpha", "2"}}, "Unknown flag(s) for 'devices': --alpha, --zeta"},
      {"devices", {}, {{"home=1", "x"}}, "Unknown flag(s) for 'devices': --home=1"},
      {"devices", {}, {{"home", "1"}, {"Zeta", "1"}, {"room", "2"}}, "Unknown flag(s) for 'devices': --Zeta"},
      {"devices", {}, {{"home", "1"}, {"room", "2"}}, "Use only one scope: --home or --room, not both."},
      {"devices", {}, {{"room", "2"}}, ""},
      {"subscribe", {}, {{"device-ids", "a,b"}, {"events", "raw"}}, ""},
      {"subscribe", {}, {{"home", "1"}}, "Unknown flag(s) for 'subscribe': --home"},
      {"frobnicate", {}, {{"x", "1"}}, "Flags are not supported for 'frobnicate'."},
      {"frobnicate", {}, {}, "Unknown command: frobnicate", true},
      {"Homes", {}, {}, "Unknown command: Homes", true},
      {"--home", {"5", "devices"}, {}, "Unknown command: --home", true},
  };
  for (const auto& c : cases) {
    CommandLine line{c.command, {}, {c.positional, c.flags}};
    auto problem = check_command_line(line);
    if (c.message.empty()) {
      EXPECT_FALSE(problem) << c.command << ": " << problem->message;
    } else {
      // ASSERT stops the case when no problem came back, so problem->message is not read from an
      // empty result.
      ASSERT_TRUE(problem) << c.message;
      EXPECT_EQ(problem->message, c.message);
      EXPECT_EQ(problem->show_usage, c.show_usage) << c.message;
    }
  }
}

}  // namespace
}  // namespace zelo::cli
