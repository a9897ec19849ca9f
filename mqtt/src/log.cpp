/*
 * Parses level names, detects whether standard error is journald's stream, and writes masked
 * one-line log entries. Logger::log filters by level, masks the text through mask, then writes and
 * flushes under mutex_ so that lines from different threads do not interleave. The journal style
 * prefixes the syslog priority; the stamped style prefixes a UTC time with milliseconds.
 */
#include "log.hpp"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

#include "whole_number.hpp"

namespace zelo::mqtt {

std::optional<LogLevel> parse_log_level(std::string_view text) {
  if (text == "error") return LogLevel::Error;
  // "warn" is accepted as another name for warning. Any other text, capitalised names included,
  // gives nothing.
  if (text == "warning" || text == "warn") return LogLevel::Warning;
  if (text == "info") return LogLevel::Info;
  if (text == "debug") return LogLevel::Debug;
  return std::nullopt;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "error";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
  }
  // Reached only for a value outside the four enumerators.
  return "info";
}

// For example, "8:1234" matches when fd's st_dev is 8 and its st_ino is 1234. A missing colon, a
// half that whole_number rejects, or a failing fstat all give false.
bool is_journal_stream(std::string_view journal_stream, int fd) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  const auto device = whole_number<unsigned long long>(journal_stream.substr(0, colon));
  const auto inode = whole_number<unsigned long long>(journal_stream.substr(colon + 1));
  struct stat st {};
  if (!device || !inode || ::fstat(fd, &st) != 0) return false;
  return st.st_dev == *device && st.st_ino == *inode;
}

bool stderr_is_journal(const EnvironmentReader& env) {
  const std::optional<std::string> stream = env("JOURNAL_STREAM");
  return stream && is_journal_stream(*stream, 2);
}

void Logger::add_secret(std::string secret) {
  if (!secret.empty()) secrets_.push_back(std::move(secret));
}

std::string Logger::mask(std::string_view message) const {
  std::string text(message);
  for (const std::string& secret : secrets_) {
    // The search resumes 3 past the match, just after the inserted "***", so the replacement is
    // never searched again. Secrets are applied in the order they were added.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';  // one event, one line
  }
  return text;
}

void Logger::log(LogLevel level, std::string_view message) {
  if (!enabled(level)) return;
  const std::string line = mask(message);
  if (style_ == LogStyle::Journal) {
    // Indexed by the LogLevel value 0..3.
    static constexpr int kPriority[] = {3, 4, 6, 7};  // by LogLevel
    std::lock_guard lock(mutex_);
    std::fprintf(out_, "<%d>%s %s\n", kPriority[static_cast<int>(level)], level_name(level).data(), line.c_str());
    std::fflush(out_);
    return;
  }
  // The timestamp is built before the lock is taken, so it may trail a line written concurrently
  // by another thread.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::lock_guard lock(mutex_);
  std::fprintf(out_, "%s.%03dZ %s %s\n", stamp, static_cast<int>(millis), level_name(level).data(), line.c_str());
  std::fflush(out_);
}

}  // namespace zelo::mqtt
