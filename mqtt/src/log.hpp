#pragma once
// Log lines on standard error: "2026-01-01T12:00:00.000Z info message", one per event.
// Under journald (standard error is its stream) a line is "<6>info message" instead: the
// priority for the journal, no timestamp, as the journal stamps each line. Secrets handed
// to the logger are masked wherever they appear.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelo/common/environment.hpp"

namespace zelo::mqtt {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view level_name(LogLevel level);

enum class LogStyle {
  Stamped,  // a UTC timestamp before the level
  Journal,  // the journal's priority prefix: <3> error, <4> warning, <6> info, <7> debug
};

// True when `journal_stream` ("DEV:INODE", decimal, as $JOURNAL_STREAM holds it) names
// the file open on `fd`.
bool is_journal_stream(std::string_view journal_stream, int fd);
// True when standard error is the stream that $JOURNAL_STREAM names.
bool stderr_is_journal(const EnvironmentReader& env);

class Logger {
 public:
  explicit Logger(LogLevel level, std::FILE* out = stderr, LogStyle style = LogStyle::Stamped)
      : level_(level), out_(out), style_(style) {}

  // Texts that never appear in a line (the API key, the MQTT password); added before
  // other threads log.
  void add_secret(std::string secret);
  // Any thread may log while another changes the level.
  void set_level(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
  LogLevel level() const { return level_.load(std::memory_order_relaxed); }
  bool enabled(LogLevel level) const { return level <= this->level(); }

  void log(LogLevel level, std::string_view message);
  void error(std::string_view m) { log(LogLevel::Error, m); }
  void warning(std::string_view m) { log(LogLevel::Warning, m); }
  void info(std::string_view m) { log(LogLevel::Info, m); }
  void debug(std::string_view m) { log(LogLevel::Debug, m); }

  // The line as written (without timestamp), for the tests.
  std::string mask(std::string_view message) const;

 private:
  std::atomic<LogLevel> level_;
  std::FILE* out_;
  LogStyle style_;
  std::vector<std::string> secrets_;
  std::mutex mutex_;
};

}  // namespace zelo::mqtt
