#pragma once
// Log lines on standard error: "2026-01-01T12:00:00.000Z info message", one per event,
// made for journald. Secrets handed to the logger are masked wherever they appear.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo::mqtt {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

std::optional<LogLevel> parse_log_level(std::string_view text);
std::string_view level_name(LogLevel level);

class Logger {
 public:
  explicit Logger(LogLevel level, std::FILE* out = stderr) : level_(level), out_(out) {}

  // Texts that never appear in a line (the API key, the MQTT password).
  void add_secret(std::string secret);
  bool enabled(LogLevel level) const { return level <= level_; }

  void log(LogLevel level, std::string_view message);
  void error(std::string_view m) { log(LogLevel::Error, m); }
  void warning(std::string_view m) { log(LogLevel::Warning, m); }
  void info(std::string_view m) { log(LogLevel::Info, m); }
  void debug(std::string_view m) { log(LogLevel::Debug, m); }

  // The line as written (without timestamp), for the tests.
  std::string mask(std::string_view message) const;

 private:
  LogLevel level_;
  std::FILE* out_;
  std::vector<std::string> secrets_;
  std::mutex mutex_;
};

}  // namespace zelo::mqtt
