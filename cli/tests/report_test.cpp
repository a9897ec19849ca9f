// The error report: its lines, redaction, shortening, suggestions and exit codes.
#include <gtest/gtest.h>

#include <sstream>

#include "error/report.hpp"

namespace zelo::cli {
namespace {

// Captures what report_error writes for one error; with the code left absent, the tests expect
// only the Error, Command and Args lines.
std::string report(std::string_view command, std::vector<std::string> args, std::string_view message,
                   std::optional<std::int64_t> code = std::nullopt) {
  std::ostringstream err;
  report_error(err, command, args, message, code);
  return err.str();
}

TEST(ReportErrorTest, WritesThreeLinesForAPlainError) {
  EXPECT_EQ(report("rooms", {"--x", "1"}, "'rooms' requires 1 argument(s), got 0"),
            "Error: 'rooms' requires 1 argument(s), got 0\nCommand: rooms\nArgs: [\"--x\",\"1\"]\n");
  // A newline inside the message is written unescaped, so the report then holds more line breaks
  // than its three lines.
  EXPECT_EQ(report("homes", {}, "two\nlines"), "Error: two\nlines\nCommand: homes\nArgs: []\n");
}

TEST(ReportErrorTest, AddsTheCodeAndItsSuggestionForAPlatformRejection) {
  EXPECT_EQ(report("homes", {}, "Zelo API error 1010: token invalid", 1010),
            "Error: Zelo API error 1010: token invalid\n"
            "Command: homes\n"
            "Args: []\n"
            "ZeloErrorCode: 1010\n"
            "Suggestion: Your API key is invalid or expired. Please update ZELO_API_KEY.\n");
  // Codes with no suggestion of their own, here -1, 0 and 1011, all get the same generic retry
  // advice.
  const std::vector<std::pair<std::int64_t, std::string>> suggestions = {
      {10011, "No bound contact for current user. Bind phone/email in Zelo App."},
      {40000901, "Device does not exist. Re-check device_id or refresh device list."},
      {-1, "Check parameters/network and retry."},
      {0, "Check parameters/network and retry."},
      {1011, "Check parameters/network and retry."},
  };
  // Searching for the code line and suggestion line as one string also fixes their order: the
  // suggestion comes directly after the code.
  for (const auto& [code, suggestion] : suggestions) {
    std::string text = report("model", {"d"}, "m", code);
    EXPECT_NE(text.find("\nZeloErrorCode: " + std::to_string(code) + "\nSuggestion: " + suggestion + "\n"),
              std::string::npos)
        << text;
  }
}

TEST(ReportErrorTest, EscapesArgumentsAsJsonStrings) {
  EXPECT_EQ(report("rename", {"\"", "a\\b", "\t\x01\x1F", "\xC3\xA9", ""}, "m"),
            "Error: m\nCommand: rename\nArgs: [\"\\\"\",\"a\\\\b\",\"\\t\\u0001\\u001f\",\"\xC3\xA9\",\"\"]\n");
}

TEST(ReportErrorTest, ShowsArgumentsThatAreNotUtf8Repaired) {
  // Invalid bytes in the command word and in each argument are replaced by the UTF-8 encoding of
  // U+FFFD before printing.
  EXPECT_EQ(report("x\xFF", {"a\xFE"}, "m"), "Error: m\nCommand: x\xEF\xBF\xBD\nArgs: [\"a\xEF\xBF\xBD\"]\n");
}

TEST(RedactApiKeysTest, HidesEveryKeyButNothingElse) {
  // A key is zl- followed by a run of ASCII letters and digits, and that run becomes ***. An
  // underscore, hyphen or non-ASCII byte ends the run or stops a match, so zl-zl-AY gives
  // zl-***-AY. The prefix is case sensitive, and letters just before it do not prevent a match.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no key here", "no key here"},
      {"key zl-AYabc123 rejected", "key zl-*** rejected"},
      {"zl-AY1 and zl-EU2", "zl-*** and zl-***"},
      {"wordzl-AY1", "wordzl-***"},
      {"zl-_AY1", "zl-_AY1"},
      {"zl-AY1_secret", "zl-***_secret"},
      {"zl-", "zl-"},
      {"zl-zl-AY", "zl-***-AY"},
      {"ZL-AY1 Zl-AY1", "ZL-AY1 Zl-AY1"},
      {"zl-\xC3\xA9", "zl-\xC3\xA9"},
      {"(zl-AY1)", "(zl-***)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_api_keys(in), out) << in;
}

TEST(ReportErrorTest, RedactsOnlyTheMessage) {
  // The same key stays visible in the Args line; only the Error line is redacted.
  EXPECT_EQ(report("sms", {"zl-AYkey"}, "bad zl-AYkey"), "Error: bad zl-***\nCommand: sms\nArgs: [\"zl-AYkey\"]\n");
}

TEST(ShownArgumentTest, ShortensLongArgumentsOfTheMessageCommandsOnly) {
  const std::string a80(80, 'a');
  const std::string a81(81, 'a');
  const std::string e = "\xC3\xA9";  // two bytes
  const std::string crossing = std::string(79, 'b') + e;  // byte 80 is inside the character
  // For these four commands an argument over 80 bytes keeps at most 80 bytes plus a marker,
  // backing up to a character boundary. With 79 b's followed by a two-byte character across byte
  // 80, only the 79 b's remain.
  for (std::string_view command : {"sms", "voice", "mail", "push"}) {
    EXPECT_EQ(shown_argument(command, a80), a80);
    EXPECT_EQ(shown_argument(command, a81), a80 + "...<truncated>");
    EXPECT_EQ(shown_argument(command, crossing + "x"), std::string(79, 'b') + "...<truncated>");
  }
  // Here 78 c's plus the two-byte character end exactly at byte 80, so the character is kept whole
  // and only the z is cut.
  EXPECT_EQ(shown_argument("sms", std::string(78, 'c') + e + "z"), std::string(78, 'c') + e + "...<truncated>");
  EXPECT_EQ(shown_argument("rename", std::string(200, 'r')), std::string(200, 'r'));
  // Command words match case-sensitively, and other commands such as rename are never shortened,
  // even at 200 bytes.
  EXPECT_EQ(shown_argument("SMS", a81), a81);
  EXPECT_EQ(report("mail", {"s", a81}, "m"), "Error: m\nCommand: mail\nArgs: [\"s\",\"" + a80 + "...<truncated>\"]\n");
}

TEST(ReportCommandErrorTest, ChoosesTheExitCodeByKindAndValidationPhrase) {
  struct Case {
    Error error;
    ExitCode code;
    std::size_t lines;
  };
  // API errors exit as runtime failures with five lines, because the code and suggestion lines are
  // added. Plain errors give three lines and exit as usage errors only when their text holds one
  // of the validation phrases, even inside an HTTP error. The lowercase "invalid json" and the
  // pic_count message stay runtime.
  const std::vector<Case> cases = {
      {Error::api({1010, "Invalid JSON in token"}), kExitRuntime, 5},
      {Error::api({-1, "x"}), kExitRuntime, 5},
      {Error::plain("pic_count must be an integer"), kExitRuntime, 3},
      {Error::plain("stats_data start/end must use yyyyMMddHH format."), kExitUsage, 3},
      {Error::plain("Invalid JSON for 'properties_json': x"), kExitUsage, 3},
      {Error::plain("weather codes_json must be a JSON array."), kExitUsage, 3},
      {Error::plain("control properties_json must be a JSON object."), kExitUsage, 3},
      {Error::plain("weather requires valid lat/lon ranges: lat [-90,90], lon [-180,180]."), kExitUsage, 3},
      {Error::plain("stats_data time window must be within 24 hours and end >= start."), kExitUsage, 3},
      {Error::plain("HTTP error from Zelo API: 500 server says codes_json must be set"), kExitUsage, 3},
      {Error::plain("HTTP error from Zelo API: 500 invalid json"), kExitRuntime, 3},
      {Error::plain("Request timed out. Please try again later."), kExitRuntime, 3},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(report_command_error(err, "weather", {}, c.error), c.code) << c.error.message();
    std::string text = err.str();
    // Each report line ends with a newline, so the newline count is the line count.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.lines) << text;
    EXPECT_TRUE(text.starts_with("Error: " + c.error.message() + "\n")) << text;
  }
}

}  // namespace
}  // namespace zelo::cli
