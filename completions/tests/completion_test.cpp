// The bash completion of zelo-api, run in bash, against the program's command table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "main/command_table.hpp"

namespace zelo::cli {
namespace {

using ::testing::UnorderedElementsAreArray;

// What the completion function offers for `words`, the last of which is being completed.
// The words must hold no single quote.
std::vector<std::string> complete(const std::vector<std::string>& words) {
  std::string command = "bash --norc --noprofile -c '. \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                        "_zelo_api; printf \"%s\\n\" \"${COMPREPLY[@]}\"' " ZELO_BASH_COMPLETION;
  for (const std::string& word : words) command += " '" + word + "'";
  std::vector<std::string> offered;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {"<bash did not start>"};
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) offered.push_back(text);
  }
  if (pclose(out) != 0) offered.push_back("<bash failed>");
  return offered;
}

const CommandInfo& command(std::string_view word) {
  const CommandInfo* info = find_command(word);
  EXPECT_NE(info, nullptr) << word;
  return *info;
}

std::vector<std::string> flags_of(std::string_view word) {
  std::vector<std::string> flags;
  for (std::string_view flag : command(word).flags) flags.push_back("--" + std::string(flag));
  return flags;
}

TEST(CompletionTest, CommandWordsComeFromTheTable) {
  std::vector<std::string> words;
  for (const CommandInfo& info : command_table()) words.emplace_back(info.word);
  EXPECT_THAT(complete({"zelo-api", ""}), UnorderedElementsAreArray(words));
  EXPECT_THAT(complete({"zelo-api", "dev"}), UnorderedElementsAreArray({"devices", "device_detail"}));
  EXPECT_THAT(complete({"zelo-api", "ipc_"}), UnorderedElementsAreArray({"ipc_pic_fetch", "ipc_video_fetch"}));
}

TEST(CompletionTest, FlagsAndEventKinds) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> offered;
  };
  const std::vector<Case> cases = {
      {{"zelo-api", "devices", "--"}, flags_of("devices")},
      {{"zelo-api", "subscribe", "--"}, flags_of("subscribe")},
      {{"zelo-api", "subscribe", "--events", "pr", "--"}, flags_of("subscribe")},
      {{"zelo-api", "subscribe", "--events", ""}, {"property", "status", "raw"}},
      {{"zelo-api", "subscribe", "--events", "property,s"}, {"property,status"}},
      {{"zelo-api", "subscribe", "--device-ids", ""}, {}},
      {{"zelo-api", "devices", "--home", ""}, {}},
      {{"zelo-api", "homes", "--"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_THAT(complete(c.words), UnorderedElementsAreArray(c.offered));
  }
}

}  // namespace
}  // namespace zelo::cli
