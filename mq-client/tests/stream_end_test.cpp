/*
 * Checks how text from the service is turned into one bounded log line, and how the texts for
 * stream ends are worded. The one_line cases cover line breaks, Unicode separators, control and
 * bidirectional characters, ill-formed UTF-8 and the 200-byte limit. server_error_end, closed_end
 * and refused_end are checked to build their text from an error message's code and message, a
 * close code and reason, or an HTTP status and reason. Each of these passes its parts through the
 * same one-line treatment.
 */
#include "stream_end_text.hpp"

#include <gtest/gtest.h>

#include "test_events.hpp"

namespace zelo::mq {
namespace {

const std::string kReplaced = "\xEF\xBF\xBD";  // U+FFFD
const std::string kCut = "\xE2\x80\xA6";       // U+2026

TEST(OneLineTest, TextFromTheServiceBecomesOneBoundedLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  };
  // The last four cases test the limit. For 199 'a' plus the two-byte é the total would be 201
  // bytes, so é is dropped whole. For 198 'a', a space for \n and a three-byte replacement for
  // \x01 the total would be 202, so the line ends after the space.
  const std::string a200(200, 'a');
  // \r\n becomes two spaces because each control is replaced on its own. The NUL case passes the
  // length 7 so the string keeps its embedded zero byte.
  const Case cases[] = {
      {"plain", "token expired", "token expired"},
      {"line breaks and tabs", "a\r\nb\tc\vd\fe", "a  b c d e"},
      {"Unicode line and paragraph separators", "a\u2028b\u2029c", "a b c"},
      {"escape sequence", "red\x1b[31m!", "red" + kReplaced + "[31m!"},
      {"NUL, DEL and a C1 control", std::string("a\0b\x7f" "c\xc2\x9b", 7),
       "a" + kReplaced + "b" + kReplaced + "c" + kReplaced},
      {"bidirectional override", "ab\u202Ecd", "ab" + kReplaced + "cd"},
      {"ill-formed UTF-8", "x\xff\xc3y", "x" + kReplaced + kReplaced + "y"},
      {"other characters are kept", "caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
      {"exactly the limit", a200, a200},
      {"one byte over", a200 + "b", a200 + kCut},
      {"cut before a character that would cross the limit", std::string(199, 'a') + "\u00e9",
       std::string(199, 'a') + kCut},
      {"a replacement counts its three bytes", std::string(198, 'a') + "\n\x01", std::string(198, 'a') + " " + kCut},
      {"a long line breaks off early", std::string(1'000'000, '\n'), std::string(200, ' ') + kCut},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.name;
}

// The table shows the rules. The prefix gets ": code: message", and a part that is missing, null
// or empty is left out. A non-string message is shown as compact JSON and a number code as its
// digits. A repeated key gives its last value.
TEST(StreamEndTextTest, ServerErrorShowsCodeAndMessageWhenPresent) {
  struct Case {
    const char* message;
    std::string text;
  };
  const std::string prefix = "the service reported an error";
  const Case cases[] = {
      {R"({"success":false,"errorCode":"TOKEN_EXPIRED","errorMsg":"token expired"})",
       prefix + ": TOKEN_EXPIRED: token expired"},
      {R"({"errorMsg":"denied"})", prefix + ": denied"},
      {R"({"errorCode":"AUTH_FAILED"})", prefix + ": AUTH_FAILED"},
      {R"({"errorCode":1010,"errorMsg":null,"success":false})", prefix + ": 1010"},
      {R"({"errorCode":"","errorMsg":{"why":"x"}})", prefix + R"(: {"why":"x"})"},
      {R"({"errorCode":"A","errorCode":"B"})", prefix + ": B"},  // the last, as the decoder reads it
      {R"({"error":true})", prefix},
      {R"({"success":false,"errorMsg":"line one\nline two\u001b[0m"})",
       prefix + ": line one line two" + kReplaced + "[0m"},
  };
  json::Document document;
  for (const Case& c : cases) {
    ASSERT_TRUE(document.read(c.message)) << c.message;
    EXPECT_EQ(server_error_end(document.root()), (StreamEnd{StreamEnd::Kind::ServerError, c.text})) << c.message;
  }

  // There are 300 bytes each of code and message. Each part is cut on its own to 200 bytes plus
  // the ellipsis, rather than the joined text being cut once.
  const std::string long_message = R"({"errorCode":")" + std::string(300, 'C') + R"(","errorMsg":")" +
                                   std::string(300, 'm') + R"("})";
  ASSERT_TRUE(document.read(long_message));
  EXPECT_EQ(server_error_end(document.root()).text,
            prefix + ": " + std::string(200, 'C') + kCut + ": " + std::string(200, 'm') + kCut);
}

// A close text names the code and its meaning, and adds ": reason" only when a reason was sent.
// The CR LF in that reason becomes two spaces, so it cannot begin a line of its own. A refusal
// shows "HTTP" and the status, then the reason if there is one, with a stray non-UTF-8 byte
// replaced.
TEST(StreamEndTextTest, CloseAndRefusalTextsKeepWhatTheServiceSentOnOneLine) {
  EXPECT_EQ(closed_end(1003, ""), (StreamEnd{StreamEnd::Kind::Closed,
                                             "the service closed the connection with code 1003 (unsupported data)"}));
  EXPECT_EQ(closed_end(1011, "overloaded\r\nX-Injected: 1").text,
            "the service closed the connection with code 1011 (internal error): overloaded  X-Injected: 1");
  EXPECT_EQ(refused_end(403, "Forbidden"),
            (StreamEnd{StreamEnd::Kind::Refused, "the service refused the key: HTTP 403 Forbidden"}));
  EXPECT_EQ(refused_end(401, "").text, "the service refused the key: HTTP 401");
  EXPECT_EQ(refused_end(401, "Nicht autorisiert \xfc").text,
            "the service refused the key: HTTP 401 Nicht autorisiert " + kReplaced);
}

}  // namespace
}  // namespace zelo::mq
