/*
 * Formats a failed command as plain lines on the error stream and maps the failure to an exit
 * code. report_command_error is the entry point and prints through report_error. report_error
 * redacts API keys in the message, shortens long arguments of the message-sending commands, and
 * repairs invalid UTF-8 so the Args line stays valid JSON. Platform errors add their code and a
 * hint and exit 1; other errors exit 2 only when their text holds a validation phrase.
 */
#include "error/report.hpp"

#include <array>

#include "zelo/common/api_key.hpp"
#include "zelo/json/json.hpp"

namespace zelo::cli {

namespace {

constexpr std::size_t kShownArgumentBytes = 80;

// These texts must match the messages raised by the validators, such as the stats_data and weather
// builders. Rewording one of those messages moves its exit code from 2 to 1.
constexpr std::array<std::string_view, 7> kValidationPhrases{
    "Invalid JSON",
    "must be a JSON",
    "requires valid lat/lon",
    "must use yyyyMMddHH",
    "time window must be within",
    "properties_json must be",
    "codes_json must be",
};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_message_command(std::string_view command) {
  return command == "sms" || command == "voice" || command == "mail" || command == "push";
}

}  // namespace

std::string redact_api_keys(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t found = text.find(kApiKeyMarker, pos);
    if (found == std::string_view::npos) break;
    std::size_t run_end = found + kApiKeyMarker.size();
    while (run_end < text.size() && is_ascii_alnum(text[run_end])) ++run_end;
    // A marker with no letters or digits after it is copied only through its first byte. The
    // search then resumes inside it and can still find a marker starting there.
    if (run_end == found + kApiKeyMarker.size()) {  // a bare marker stays
      out.append(text.substr(pos, found + 1 - pos));
      pos = found + 1;
      continue;
    }
    out.append(text.substr(pos, found - pos));
    out.append(kApiKeyMarker);
    out.append("***");
    pos = run_end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string shown_argument(std::string_view command, std::string_view argument) {
  if (!is_message_command(command) || argument.size() <= kShownArgumentBytes) return std::string(argument);
  std::size_t cut = kShownArgumentBytes;
  // Back up over continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(argument[cut]) & 0xC0) == 0x80) --cut;
  return std::string(argument.substr(0, cut)) + "...<truncated>";
}

std::string_view suggestion_for(std::int64_t code) {
  switch (code) {
    case 1010: return "Your API key is invalid or expired. Please update ZELO_API_KEY.";
    case 10011: return "No bound contact for current user. Bind phone/email in Zelo App.";
    case 40000901: return "Device does not exist. Re-check device_id or refresh device list.";
    default: return "Check parameters/network and retry.";
  }
}

bool has_validation_phrase(std::string_view message) {
  for (std::string_view phrase : kValidationPhrases) {
    if (message.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

void report_error(std::ostream& err, std::string_view command, std::span<const std::string> raw_args,
                  std::string_view message, std::optional<std::int64_t> code) {
  json::Value args = json::Value::array();
  // Arguments that are not valid UTF-8 cannot be JSON strings; they are shown repaired.
  for (const std::string& argument : raw_args) args.push_back(json::to_valid_utf8(shown_argument(command, argument)));
  std::string report;
  report += "Error: " + redact_api_keys(message) + "\n";
  report += "Command: " + json::to_valid_utf8(command) + "\n";
  report += "Args: " + json::to_compact(args) + "\n";
  if (code) {
    report += "ZeloErrorCode: " + std::to_string(*code) + "\n";
    report += "Suggestion: " + std::string(suggestion_for(*code)) + "\n";
  }
  err << report << std::flush;
}

ExitCode report_command_error(std::ostream& err, std::string_view command, std::span<const std::string> raw_args,
                              const Error& error) {
  if (const auto& api = error.api_error()) {
    report_error(err, command, raw_args, error.message(), api->code);
    return kExitRuntime;
  }
  report_error(err, command, raw_args, error.message());
  // A plain error without a validation phrase, such as require_positional's too-few-arguments
  // message, exits 1.
  return has_validation_phrase(error.message()) ? kExitUsage : kExitRuntime;
}

}  // namespace zelo::cli
