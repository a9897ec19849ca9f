// The shell completions of zelo-api, run in bash, fish and zsh, against the program's
// command table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/command_table.hpp"

namespace zelo::cli {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

using Words = std::vector<std::string>;

// The non-empty lines a shell command prints, each cut at its first tab; a last line
// says so when the command fails.
Words output_lines(const std::string& command) {
  Words lines;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {"<could not start: " + command + ">"};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line(buffer);
    line = line.substr(0, line.find_first_of("\t\n"));
    if (!line.empty()) lines.push_back(line);
  }
  if (pclose(out) != 0) lines.push_back("<failed: " + command + ">");
  return lines;
}

// Arguments for a shell command line; the words hold no single quote.
std::string quoted(const Words& words) {
  std::string out;
  for (const std::string& word : words) out += " '" + word + "'";
  return out;
}

// What bash offers for `words`, the last of which is being completed.
Words bash_offers(const Words& words) {
  return output_lines("bash --norc --noprofile -c '. \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                      "_zelo_api; printf \"%s\\n\" \"${COMPREPLY[@]}\"' " ZELO_COMPLETIONS "/zelo-api.bash" +
                      quoted(words));
}

// What fish offers for a command line (a trailing blank starts a new word).
Words fish_offers(const std::string& line) {
  return output_lines("fish --no-config -c \"source " ZELO_COMPLETIONS "/zelo-api.fish; complete -C '" + line + "'\"");
}

// What the zsh function hands to _describe (command words) or _arguments (option specs).
Words zsh_hands_over(const Words& words) {
  return output_lines("zsh -f " ZELO_COMPLETIONS "/tests/zsh_harness.zsh " ZELO_COMPLETIONS "/_zelo-api" +
                      quoted(words));
}

Words command_words() {
  Words words;
  for (const CommandInfo& info : command_table()) words.emplace_back(info.word);
  return words;
}

Words flags_of(std::string_view word) {
  Words flags;
  for (std::string_view flag : find_command(word)->flags) flags.push_back("--" + std::string(flag));
  return flags;
}

TEST(CompletionTest, BashOffersCommandWordsFromTheTable) {
  EXPECT_THAT(bash_offers({"zelo-api", ""}), UnorderedElementsAreArray(command_words()));
  EXPECT_THAT(bash_offers({"zelo-api", "dev"}), UnorderedElementsAreArray({"devices", "device_detail"}));
  EXPECT_THAT(bash_offers({"zelo-api", "ipc_"}), UnorderedElementsAreArray({"ipc_pic_fetch", "ipc_video_fetch"}));
}

TEST(CompletionTest, BashOffersFlagsAndEventKinds) {
  struct Case {
    Words words;
    Words offered;
  };
  const std::vector<Case> cases = {
      {{"zelo-api", "devices", "--"}, flags_of("devices")},
      {{"zelo-api", "subscribe", "--"}, flags_of("subscribe")},
      {{"zelo-api", "subscribe", "--events", "raw", "--"}, flags_of("subscribe")},
      {{"zelo-api", "subscribe", "--events", ""}, {"property", "status", "raw"}},
      {{"zelo-api", "subscribe", "--events", "property,s"}, {"property,status"}},
      {{"zelo-api", "subscribe", "--device-ids", ""}, {}},
      {{"zelo-api", "devices", "--home", ""}, {}},
      {{"zelo-api", "homes", "--"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_THAT(bash_offers(c.words), UnorderedElementsAreArray(c.offered));
  }
}

TEST(CompletionTest, FishOffersTheSame) {
  struct Case {
    std::string line;
    Words offered;
  };
  const std::vector<Case> cases = {
      {"zelo-api ", command_words()},
      {"zelo-api dev", {"devices", "device_detail"}},
      {"zelo-api devices --", flags_of("devices")},
      {"zelo-api subscribe --", flags_of("subscribe")},
      {"zelo-api subscribe --events ", {"property", "status", "raw"}},
      {"zelo-api subscribe --events property,s", {"property,status"}},
      {"zelo-api homes ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(fish_offers(c.line), UnorderedElementsAreArray(c.offered));
  }
}

TEST(CompletionTest, ZshDescribesTheCommandsAndTheFlags) {
  EXPECT_THAT(zsh_hands_over({"zelo-api", ""}), UnorderedElementsAreArray(command_words()));
  for (std::string_view word : {"devices", "subscribe"}) {
    const Words specs = zsh_hands_over({"zelo-api", std::string(word), "--"});
    EXPECT_EQ(specs.size(), find_command(word)->flags.size()) << word;
    for (const std::string& flag : flags_of(word)) {
      EXPECT_THAT(specs, Contains(HasSubstr(flag + "["))) << flag;  // "--flag[description]"
    }
  }
  EXPECT_THAT(zsh_hands_over({"zelo-api", "subscribe", "--events", ""}),
              Contains(HasSubstr("property status raw")));
}

}  // namespace
}  // namespace zelo::cli
