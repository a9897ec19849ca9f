/*
 * Tests the Logger's line formats and levels against a temporary file. Also tests the check that
 * decides whether stderr is a systemd journal stream, which compares JOURNAL_STREAM's device:inode
 * pair with a descriptor's.
 */
#include "log.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "support/map_environment.hpp"

namespace zelo::mqtt {
namespace {

// A logger writing to a temporary file, and what it wrote.
struct LogFile {
  // tmpfile opens for update, so text() can rewind and read back what the logger wrote.
  std::FILE* file = std::tmpfile();
  ~LogFile() { std::fclose(file); }
  std::string text() const {
    std::string out;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
    return out;
  }
};

std::string device_inode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "";
  // Same device:inode form as JOURNAL_STREAM; an empty string when fstat fails.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(Logger, JournalLinesCarryThePriorityAndNoTimestamp) {
  LogFile out;
  Logger log(LogLevel::Debug, out.file, LogStyle::Journal);
  log.add_secret("s3cret");
  log.error("boom with s3cret");
  log.warning("careful");
  log.info("line one\nline two");
  log.debug("detail");
  // Journal lines start with syslog priorities (3 error, 4 warning, 6 info, 7 debug). Secrets
  // become *** and a newline becomes a space.
  EXPECT_EQ(out.text(), "<3>error boom with ***\n<4>warning careful\n<6>info line one line two\n<7>debug detail\n");
}

TEST(Logger, StampedLinesStartWithTheUtcTime) {
  LogFile out;
  Logger log(LogLevel::Info, out.file);
  log.info("hello");
  EXPECT_TRUE(std::regex_match(out.text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z info hello\n)")))
      << out.text();
}

TEST(Logger, TheLevelChangesWhileRunning) {
  LogFile out;
  Logger log(LogLevel::Info, out.file, LogStyle::Journal);
  log.debug("hidden");
  log.set_level(LogLevel::Debug);
  EXPECT_EQ(log.level(), LogLevel::Debug);
  log.debug("shown");
  log.set_level(LogLevel::Error);
  log.warning("hidden too");
  log.error("failed");
  EXPECT_EQ(out.text(), "<7>debug shown\n<3>error failed\n");
}

TEST(JournalStream, MatchesOnlyTheDeviceAndInodeOfTheDescriptor) {
  LogFile file;
  LogFile other;
  const int fd = ::fileno(file.file);
  const std::string own = device_inode(fd);
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(is_journal_stream(own, fd));
  const std::string device = own.substr(0, own.find(':'));
  const std::string inode = own.substr(own.find(':') + 1);
  // Another file, the next inode, and malformed forms: empty, missing parts, an extra field,
  // surrounding characters, a sign and non-digits.
  for (const std::string& value : {device_inode(::fileno(other.file)), device + ":" + std::to_string(std::stoull(inode) + 1),
                                   std::string(), device, device + ":", ":" + inode, own + ":", " " + own, own + "x",
                                   device + ":-" + inode, std::string("x:y")}) {
    EXPECT_FALSE(is_journal_stream(value, fd)) << value;
  }
  // An invalid descriptor never matches.
  EXPECT_FALSE(is_journal_stream(own, -1));

  // Descriptor 2 is stderr, so its own pair in the variable counts as the journal.
  EXPECT_TRUE(stderr_is_journal(zelo::testing::env_of({{"JOURNAL_STREAM", device_inode(2)}})));
  EXPECT_FALSE(stderr_is_journal(zelo::testing::env_of({})));
}

}  // namespace
}  // namespace zelo::mqtt
