// The built program end to end: streams, exit codes, and nothing sent when a check fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/fake_http_server.hpp"
#include "support/child_process.hpp"
#include "support/test_certificate.hpp"
#include "zelo/common/sanitizers.hpp"

namespace zelo::cli {
namespace {

using std::chrono::milliseconds;
using testing::FakeHttpServer;
using testing::ProgramResult;
using testing::Reply;
using testing::run_program;

// All runs here share one server, and the final check proves none of them sent a request.
TEST(ProgramTest, PrintsUsageAndRejectsBadCommandLinesWithoutSending) {
  FakeHttpServer server;
  const std::map<std::string, std::string> env = {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}};

  ProgramResult none = run_program({}, env);
  EXPECT_EQ(none.exit_code, 2);
  // 1638 is the exact byte length of the usage text, so any change to that text must update this
  // number.
  EXPECT_EQ(none.out.size(), 1638u);
  EXPECT_EQ(none.err, "");

  ProgramResult help = run_program({"help", "rooms"}, env);
  EXPECT_EQ(help.exit_code, 0);
  // "help" ignores the word after it and prints the same usage, but exits 0 where a bare run exits
  // 2.
  EXPECT_EQ(help.out, none.out);

  ProgramResult scope = run_program({"devices", "--home", "1", "--room", "2"}, env);
  EXPECT_EQ(scope.exit_code, 2);
  EXPECT_EQ(scope.out, "");
  // The error report has three lines: the message, the command word, and the remaining words as a
  // JSON array, with flags exactly as typed.
  EXPECT_EQ(scope.err,
            "Error: Use only one scope: --home or --room, not both.\nCommand: devices\n"
            "Args: [\"--home\",\"1\",\"--room\",\"2\"]\n");

  ProgramResult unknown = run_program({"frobnicate"}, env);
  EXPECT_EQ(unknown.exit_code, 2);
  // An unknown command prints the usage on standard output as well as the error report.
  EXPECT_EQ(unknown.out, none.out);
  EXPECT_EQ(unknown.err, "Error: Unknown command: frobnicate\nCommand: frobnicate\nArgs: []\n");

  // Arguments are counted from 1, including the command word, so "\xFF" as the third word is
  // reported as argument 3.
  ProgramResult not_utf8 = run_program({"rename", "dev1", "\xFF"}, env);
  EXPECT_EQ(not_utf8.exit_code, 2);
  EXPECT_TRUE(not_utf8.err.starts_with("Error: Argument 3 is not valid UTF-8.\n")) << not_utf8.err;

  EXPECT_TRUE(server.requests().empty());
}

// Both runs have an empty environment. A flag error is reported before the missing key. For
// 'weather' the missing key is reported with exit 2, before its arguments are checked.
TEST(ProgramTest, ACommandLineErrorWinsOverAMissingKeyAndTheKeyOverParameters) {
  ProgramResult flags = run_program({"homes", "--x", "1"}, {});
  EXPECT_EQ(flags.exit_code, 2);
  EXPECT_TRUE(flags.err.starts_with("Error: Flags are not supported for 'homes'.\n")) << flags.err;

  ProgramResult key = run_program({"weather", "abc", "1"}, {});
  EXPECT_EQ(key.exit_code, 2);
  EXPECT_EQ(key.err,
            "Error: Missing API key. Set environment variable ZELO_API_KEY, or pass api_key argument.\n"
            "Command: weather\nArgs: [\"abc\",\"1\"]\n");
}

// A directory whose libcurl.so.4 is not a library: the dynamic loader, sent there by
// LD_LIBRARY_PATH, finds it first and refuses it.
class BrokenLibcurl {
 public:
  BrokenLibcurl() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelo-libcurl-XXXXXX").string();
    // If mkdtemp fails, dir_ stays empty and the test stops on the ASSERT that checks dir().
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    // A plain text file under the expected name makes the dynamic loader find it first and then
    // refuse it.
    std::ofstream(dir_ + "/libcurl.so.4") << "not a library\n";
  }
  ~BrokenLibcurl() { std::filesystem::remove_all(dir_); }
  BrokenLibcurl(const BrokenLibcurl&) = delete;
  BrokenLibcurl& operator=(const BrokenLibcurl&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST(ProgramTest, ALibcurlThatCannotBeLoadedIsARuntimeErrorWithTheLoadersWords) {
  BrokenLibcurl broken;
  ASSERT_FALSE(broken.dir().empty());
  FakeHttpServer server;
  std::map<std::string, std::string> env = {
      {"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}, {"LD_LIBRARY_PATH", broken.dir()}};
  ProgramResult r = run_program({"homes"}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Only the start and end of the report are checked, because the loader's own words follow the
  // path.
  EXPECT_TRUE(r.err.starts_with("Error: Cannot load libcurl: " + broken.dir() + "/libcurl.so.4: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nCommand: homes\nArgs: []\n")) << r.err;
  EXPECT_TRUE(server.requests().empty());

  // Help needs no libcurl, and a mistyped command line is still the user's to mend.
  EXPECT_EQ(run_program({"--help"}, env).exit_code, 0);
  EXPECT_EQ(run_program({"frobnicate"}, env).exit_code, 2);
}

TEST(ProgramTest, SendsTheRequestAndPrintsTheResultOnStandardOutput) {
  FakeHttpServer server;
  server.enqueue(Reply::success(R"({"homes":[{"id":5,"name":"Flat","temp":21.0}]})"));
  // The base URL here ends in a slash, and the request still goes out once.
  ProgramResult r = run_program({"homes"}, {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url() + "/"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // The result is printed indented by two spaces per level, and 21.0 keeps its decimal point.
  EXPECT_EQ(r.out,
            "{\n  \"homes\": [\n    {\n      \"id\": 5,\n      \"name\": \"Flat\",\n      \"temp\": 21.0\n    }\n  ]\n}\n");
  ASSERT_EQ(server.requests().size(), 1u);
  // The API key from the environment is sent as a bearer token.
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer zl-AYkey");
}

TEST(ProgramTest, ReportsAPlatformRejectionOnStandardErrorWithExitOne) {
  FakeHttpServer server;
  server.enqueue(Reply::json(R"({"success":false,"code":40000901,"msg":"device not found"})"));
  ProgramResult r = run_program({"model", "nope"}, {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // A reply with success false is a platform error. Its code and msg appear in the report,
  // followed by a ZeloErrorCode line and a suggestion for that code.
  EXPECT_EQ(r.err,
            "Error: Zelo API error 40000901: device not found\nCommand: model\nArgs: [\"nope\"]\n"
            "ZeloErrorCode: 40000901\nSuggestion: Device does not exist. Re-check device_id or refresh device list.\n");
}

TEST(ProgramTest, AResultThatCannotBeWrittenIsAnError) {
  FakeHttpServer server;
  server.enqueue(Reply::success(R"({"homes":[]})"));
  ProgramResult r = testing::run_program_writing_to(
      "/dev/full", {"homes"}, {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Failed to write output: No space left on device\nCommand: homes\nArgs: []\n");
  // The request was sent and only writing the result to /dev/full failed, so the run exits 1.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Runs the program with standard output closed (`>&-`).
ProgramResult run_with_stdout_closed(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // Inserted ahead of the user's words: -c, the script, then the program path. Inside the script,
  // $0 is the program path and "$@" is the user's words, and >&- closes standard output before
  // exec.
  args.insert(args.begin(), {"-c", R"(exec "$0" "$@" >&-)", testing::program_path()});
  return testing::run_executable("/bin/sh", std::move(args), std::move(env));
}

TEST(ProgramTest, OutputThatCannotBeWrittenIsAnErrorForHelpAndForResultsToAClosedStdout) {
  const std::map<std::string, std::string> no_env;
  // No environment is given, since help needs no key or URL.
  ProgramResult full = testing::run_program_writing_to("/dev/full", {"help"}, no_env);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "Error: Failed to write output: No space left on device\nCommand: help\nArgs: []\n");

  ProgramResult closed_help = run_with_stdout_closed({"--help"}, no_env);
  EXPECT_EQ(closed_help.exit_code, 1);
  EXPECT_EQ(closed_help.err, "Error: Failed to write output: Bad file descriptor\nCommand: --help\nArgs: []\n");

  // A small result and one larger than any socket buffer: neither goes anywhere else.
  for (std::size_t size : {0u, 1'200'000u}) {
    SCOPED_TRACE(size);
    FakeHttpServer server;
    server.enqueue(Reply::success(R"({"name":")" + std::string(size, 'x') + R"("})"));
    ProgramResult r = run_with_stdout_closed({"homes"}, {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Failed to write output: Bad file descriptor\nCommand: homes\nArgs: []\n");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(ProgramTest, BrokenResponseHeadsAreSendingFailuresTriedOnce) {
  // The first answer is a body with no status line; the second cuts a header off mid-name. After
  // either, the server closes the connection.
  for (const char* answer : {R"({"success":true,"result":1})", "HTTP/1.1 200 OK\r\nContent-"}) {
    FakeHttpServer server;
    server.enqueue(Reply::raw_then_close(answer));
    ProgramResult r = run_program({"homes"}, {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}});
    EXPECT_EQ(r.exit_code, 1) << answer;
    EXPECT_EQ(r.err, "Error: Request failed: error sending request for url (" + server.base_url() +
                         "/v1.0/end-user/homes/all)\nCommand: homes\nArgs: []\n")
        << answer;
    // Exactly one request each, so these sending failures are not retried.
    EXPECT_EQ(server.requests().size(), 1u) << answer;
  }
}

TEST(ProgramTest, ARedirectFromHttpsToHttpIsRefusedBeforeTheBodyGoesOut) {
  std::string why;
  auto cert = testing::make_test_certificate(&why);
  ASSERT_TRUE(cert) << why;
  FakeHttpServer secure(cert->identity);
  FakeHttpServer plain;
  // A blank in the path is one form the library reads as an http URL all the same.
  for (const std::string location : {"/clear", "/x y"}) {
    SCOPED_TRACE(location);
    // A 307 points the HTTPS request at the plain HTTP server.
    secure.enqueue(Reply::raw_bytes("HTTP/1.1 307 Moved\r\nLocation: " + plain.base_url() + location +
                                    "\r\nContent-Length: 0\r\n\r\n"));
    ProgramResult r = run_program({"sms", "secret"}, {{"ZELO_API_KEY", "zl-AYkey"},
                                                      {"ZELO_BASE_URL", secure.base_url()},
                                                      {"SSL_CERT_FILE", cert->identity.certificate_file}});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_FALSE(secure.requests().empty());
    EXPECT_EQ(r.err, "Error: Request failed: error following redirect for url (" + secure.base_url() +
                         secure.requests().back().path + ")\nCommand: sms\nArgs: [\"secret\"]\n");
  }
  // Two requests means one per location with no retry after the refusal. The plain server sees
  // nothing, so "secret" never goes out over HTTP.
  EXPECT_EQ(secure.requests().size(), 2u);
  EXPECT_TRUE(plain.requests().empty());
}

// The one check of the retry waits against a real clock: 0.5 + 1 + 2 seconds.
TEST(ProgramTest, WaitsBetweenAttemptsInRealTime) {
  FakeHttpServer server;
  // Four 503 replies use up every attempt, with three waits between them adding up to at least 3.5
  // seconds.
  for (int i = 0; i < 4; ++i) server.enqueue(Reply{503, {}, "busy"});
  ProgramResult r = run_program({"homes"}, {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}});
  EXPECT_EQ(r.exit_code, 1);
  // The report carries the status and body of the last reply.
  EXPECT_EQ(r.err, "Error: HTTP error from Zelo API: 503 busy\nCommand: homes\nArgs: []\n");
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_GE(r.elapsed, milliseconds(3500));
  EXPECT_LT(r.elapsed, milliseconds(15000));
}

// Memory running out while a reply is read is a plain error report, exit 1; the same
// limit leaves room for a smaller reply. The limit is on address space, which the
// sanitizers reserve in bulk, so their builds skip this.
TEST(ProgramTest, RunningOutOfMemoryIsReportedAsAnError) {
#if ZELO_SANITIZED
  GTEST_SKIP() << "address-space limits do not apply under sanitizers";
#else
  auto result_of = [](std::size_t items) {
    // Builds "[0,0,...,0]" containing `items` zeros, 2 * items + 1 bytes in all.
    std::string result = "[0";
    for (std::size_t i = 1; i < items; ++i) result += ",0";
    return result + "]";
  };
  // 100,000 items fit under the limit. 24 million items, about 48 MB of text, run out of memory
  // while the reply is read.
  for (const auto& [items, fits] : {std::pair{std::size_t{100'000}, true}, {std::size_t{24'000'000}, false}}) {
    FakeHttpServer server;
    server.enqueue(Reply::success(result_of(items)));
    // ulimit -v takes kilobytes, so this caps address space near 400 MB. It is set in the shell
    // and then exec replaces the shell, so the program runs under the cap.
    testing::RunningProgram p("/bin/sh", {"-c", "ulimit -v 400000 && exec \"$0\" homes", testing::program_path()},
                              {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}});
    const ProgramResult r = p.finish(milliseconds(60000));
    if (fits) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // Each zero prints as "  0,\n" (5 bytes), the last without its comma (4), plus "[\n" and
      // "]\n". For 1 item that is 2 + 4 + 2 = 8 = 5 + 3.
      EXPECT_EQ(r.out.size(), 5 * items + 3);  // "[\n  0,\n  0 ... \n]\n"
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: Out of memory.\nCommand: homes\nArgs: []\n");
    }
  }
#endif
}

}  // namespace
}  // namespace zelo::cli
