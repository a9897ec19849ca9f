#pragma once
// The error report on standard error, and the exit code of a command's failure.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "commands/openapi_names.hpp"
#include "error/exit_code.hpp"

namespace zelo::cli {

// Writes "Error:", "Command:" and "Args:" lines, plus "ZeloErrorCode:" and "Suggestion:"
// when `code` is given. The message is redacted; long arguments of the message-sending
// commands are shortened.
void report_error(std::ostream& err, std::string_view command, std::span<const std::string> raw_args,
                  std::string_view message, std::optional<std::int64_t> code = std::nullopt);

// Reports a runner's error and gives its exit code: 1 for a platform rejection; for a
// plain error 2 when its message holds a validation phrase, else 1.
ExitCode report_command_error(std::ostream& err, std::string_view command, std::span<const std::string> raw_args,
                              const Error& error);

// Every API key (the key marker and the run of ASCII letters and digits after it)
// becomes the marker and "***".
std::string redact_api_keys(std::string_view text);

// The argument as the Args line shows it for `command`: for sms, voice, mail and push
// at most 80 bytes, cut at a character boundary, then "...<truncated>".
std::string shown_argument(std::string_view command, std::string_view argument);

// The hint printed for a platform error code.
std::string_view suggestion_for(std::int64_t code);

// True when the message holds one of the texts that mark a parameter validation error.
bool has_validation_phrase(std::string_view message);

}  // namespace zelo::cli
