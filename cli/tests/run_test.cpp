// One run of the front end, in process: streams, exit codes, and what reaches the server.
#include <gtest/gtest.h>

#include <sstream>

#include "main/run.hpp"
#include "main/usage.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_sleeper.hpp"

namespace zelo::cli {
namespace {

using testing::FakeHttpServer;
using openapi::testing::RecordingSleeper;
using testing::Reply;

// Exit code and both captured streams of one run, compared as a whole; on a mismatch operator<<
// prints all three.
struct Outcome {
  int code;
  std::string out;
  std::string err;

  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "exit " << o.code << ", out: " << o.out << ", err: " << o.err;
  }
};

class RunTest : public ::testing::Test {
 protected:
  // Every lookup sets environment_read, so a test can show that a run never consulted the
  // environment; only names present in vars return a value.
  Outcome run_with(std::vector<std::string> args, std::map<std::string, std::string> vars) {
    Environment env = [this, vars](const char* name) -> std::optional<std::string> {
      environment_read = true;
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    std::ostringstream out, err;
    int code = run(args, env, {out, err}, sleeper);
    return {code, out.str(), err.str()};
  }
  Outcome run_ok(std::vector<std::string> args) {
    // Supplies a key and points the base URL at the fake server, so the run gets as far as sending
    // its request.
    return run_with(std::move(args), {{"ZELO_API_KEY", "zl-AYkey1"}, {"ZELO_BASE_URL", server.base_url()}});
  }

  FakeHttpServer server;
  RecordingSleeper sleeper;
  bool environment_read = false;
};

TEST_F(RunTest, PrintsUsageForHelpAndForAMissingCommandWord) {
  // Pins the usage text's size and line count, so any edit to the text must also change these
  // numbers.
  EXPECT_EQ(kUsageText.size(), 1638u);
  EXPECT_EQ(std::count(kUsageText.begin(), kUsageText.end(), '\n'), 34);
  for (const char* help : {"-h", "--help", "help"}) {
    // A help word first prints usage to stdout and exits 0 without checking what follows, even an
    // argument that is not UTF-8.
    Outcome o = run_with({help, "rooms", "\xFF"}, {});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, kUsageText);
    EXPECT_EQ(o.err, "");
  }
  // With no command word the same usage goes to stdout, but the exit code is 2.
  Outcome none = run_with({}, {});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, kUsageText);
  EXPECT_EQ(none.err, "");
  EXPECT_FALSE(environment_read);
}

TEST_F(RunTest, RejectsBadCommandLinesBeforeReadingTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool usage = false;
  };
  // Every case fails the command-line checks with exit 2: a missing flag value, a bare --, flags
  // on a command that takes none, two scopes, an unknown word, or invalid UTF-8. A flag placed
  // first is taken as the command word, and only unknown commands also print usage.
  const std::vector<Case> cases = {
      {{"devices", "--home"}, "Error: Flag '--home' requires a value.\nCommand: devices\nArgs: [\"--home\"]\n"},
      {{"rooms", "--", "5"}, "Error: Invalid flag '--'.\nCommand: rooms\nArgs: [\"--\",\"5\"]\n"},
      {{"rooms", "--x", "1"}, "Error: 'rooms' requires 1 argument(s), got 0\nCommand: rooms\nArgs: [\"--x\",\"1\"]\n"},
      {{"homes", "--home", "1"}, "Error: Flags are not supported for 'homes'.\nCommand: homes\nArgs: [\"--home\",\"1\"]\n"},
      {{"devices", "--home", "1", "--room", "2"},
       "Error: Use only one scope: --home or --room, not both.\nCommand: devices\n"
       "Args: [\"--home\",\"1\",\"--room\",\"2\"]\n"},
      {{"--home", "5", "devices"}, "Error: Unknown command: --home\nCommand: --home\nArgs: [\"5\",\"devices\"]\n", true},
      {{"frobnicate"}, "Error: Unknown command: frobnicate\nCommand: frobnicate\nArgs: []\n", true},
      {{"rename", "d\xFF", "n"}, "Error: Argument 2 is not valid UTF-8.\nCommand: rename\nArgs: [\"d\xEF\xBF\xBD\",\"n\"]\n"},
      {{"ho\xC0mes"}, "Error: Argument 1 is not valid UTF-8.\nCommand: ho\xEF\xBF\xBDmes\nArgs: []\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run_with(c.args, {});
    EXPECT_EQ(o.code, 2) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, c.usage ? std::string(kUsageText) : "");
  }
  // All of these fail before any environment lookup or request.
  EXPECT_FALSE(environment_read);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunTest, AClientThatCannotBeBuiltEndsTheRunWithCodeTwo) {
  // With no key in the environment, building the client fails; this is reported like a
  // command-line error, with exit code 2.
  EXPECT_EQ(run_with({"weather", "abc", "1"}, {}),
            (Outcome{2, "",
                     "Error: Missing API key. Set environment variable ZELO_API_KEY, or pass api_key argument.\n"
                     "Command: weather\nArgs: [\"abc\",\"1\"]\n"}));
}

TEST_F(RunTest, PrintsTheResultAsPrettyJson) {
  server.enqueue(Reply::json(
      R"({"success":true,"result":{"z":[1,-2,1.5,100.0,1e2],"a":{},"b":[],"s":"\u00e9\"\\\n\u0001","z":true}})"));
  // homes takes no arguments, so the extra word is ignored.
  Outcome o = run_ok({"homes", "ignored"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "{\n"
            "  \"z\": true,\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"s\": \"\xC3\xA9\\\"\\\\\\n\\u0001\"\n"
            "}\n");
  server.enqueue(Reply::json(R"({"success":true})"));
  // A successful reply without a result field prints null.
  EXPECT_EQ(run_ok({"homes"}).out, "null\n");
}

TEST_F(RunTest, ReportsAPlatformRejectionWithItsCodeAndExitsOne) {
  // The platform's message has the key redacted, and the code adds the ZeloErrorCode and
  // Suggestion lines; exit code 1.
  server.enqueue(Reply::json(R"({"success":false,"code":1010,"msg":"token zl-AYkey1 invalid"})"));
  EXPECT_EQ(run_ok({"homes"}),
            (Outcome{1, "",
                     "Error: Zelo API error 1010: token zl-*** invalid\nCommand: homes\nArgs: []\nZeloErrorCode: 1010\n"
                     "Suggestion: Your API key is invalid or expired. Please update ZELO_API_KEY.\n"}));
}

TEST_F(RunTest, PlainRunnerErrorsExitByTheirText) {
  // A 501 status becomes a plain HTTP error carrying the body text. Its exit code then depends on
  // whether that text holds a validation phrase: the first run exits 2, the second exits 1.
  server.enqueue(Reply{501, {}, "codes_json must be an array"});
  Outcome validation = run_ok({"model", "d1"});
  server.enqueue(Reply{501, {}, "boom"});
  Outcome runtime = run_ok({"model", "d1"});
  EXPECT_EQ(validation.code, 2);
  EXPECT_EQ(runtime.code, 1);
  EXPECT_EQ(runtime.err, "Error: HTTP error from Zelo API: 501 boom\nCommand: model\nArgs: [\"d1\"]\n");
}

}  // namespace
}  // namespace zelo::cli
