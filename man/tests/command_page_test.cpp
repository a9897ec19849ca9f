// The manual page of zelo-api against the program's own command table.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "main/command_table.hpp"

namespace zelo::cli {
namespace {

// ZELO_API_MAN_PAGE names the page's path. A file that cannot be opened yields empty text, which
// the test then rejects.
std::string read_page() {
  std::ifstream in(ZELO_API_MAN_PAGE);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A word as roff wants it written: hyphens as \-.
std::string roff(std::string_view word) {
  std::string out;
  for (char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(CommandPageTest, EveryCommandHasAnEntryWithItsFlagsAndAnExample) {
  const std::string page = read_page();
  ASSERT_FALSE(page.empty()) << ZELO_API_MAN_PAGE;
  for (const CommandInfo& info : command_table()) {
    const std::string word(info.word);
    // An entry is a .TP line followed by the word in bold, with roff hyphens written as \-.
    const std::size_t entry = page.find("\n.TP\n\\fB" + roff(word) + "\\fR");
    ASSERT_NE(entry, std::string::npos) << word << " has no entry";
    // entry + 5 skips the "\n.TP\n" that was found, so entry_end is the end of the line holding
    // the bold word. Each flag must appear on that line as bold \-\-flag.
    const std::size_t entry_end = page.find('\n', entry + 5);
    for (std::string_view flag : info.flags) {
      const std::string written = "\\fB\\-\\-" + roff(flag) + "\\fR";
      EXPECT_NE(page.substr(entry, entry_end - entry).find(written), std::string::npos) << word << " --" << flag;
    }
    const std::string example = "\nzelo\\-api " + roff(word);
    const std::size_t at = page.find(example);
    // The example must be followed by a space or a newline. This keeps a word that is a prefix of
    // a longer command from matching that command's example.
    EXPECT_TRUE(at != std::string::npos && (page[at + example.size()] == ' ' || page[at + example.size()] == '\n'))
        << word << " has no example";
  }
}

}  // namespace
}  // namespace zelo::cli
