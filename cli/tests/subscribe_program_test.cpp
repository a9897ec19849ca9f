// The built program's subscribe command against a local message service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/program.hpp"
#include "support/ws_event_server.hpp"

namespace zelo::cli::testing {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;
using Script = WsEventServer::Script;

constexpr const char* kInterruptLine = R"({"event_type":"disconnected","reason":"user_interrupt"})"
                                       "\n";

Env env_for(const WsEventServer& server) {
  return {{"ZELO_API_KEY", "zl-EUtestkey"}, {"ZELO_MQ_URL", server.url()}};
}

std::string joined(const Strings& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(SubscribeProgramTest, WritesPropertyAndOnlineStatusLinesThenNullWhenTheServiceReportsAnError) {
  WsEventServer server;
  server.add(Script()
                 .text(R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[)"
                       R"({"code":"switch_led","value":true,"time":1700000000123},)"
                       R"({"code":"colour","value":{"h":120,"s":1.0,"v":[1,2]},"time":1700000000124}]}})")
                 .text(R"({"eventType":"onlineStatusChange","data":{"devId":"d2"}})")
                 .text(R"({"eventType":"somethingElse","data":{"devId":"d1"}})")
                 .text(R"({"eventType":"devicePropertyChange","data":{"devId":"d3","status":[]}})")
                 .text(R"({"eventType":"onlineStatusChange","data":{"devId":"d4","status":"offline","time":1700000001000}})")
                 .text(kServerErrorMessage));

  ProgramResult r = run_program({"subscribe"}, env_for(server), std::nullopt, 20s);

  EXPECT_EQ(r.out,
            joined({R"({"event_type":"property_change","device_id":"d1","properties":[)"
                    R"({"code":"switch_led","value":true,"time":1700000000123},)"
                    R"({"code":"colour","value":{"h":120,"s":1.0,"v":[1,2]},"time":1700000000124}]})",
                    R"({"event_type":"online_status","device_id":"d2","status":"unknown","timestamp_ms":0})",
                    R"({"event_type":"property_change","device_id":"d3","properties":[]})",
                    R"({"event_type":"online_status","device_id":"d4","status":"offline","timestamp_ms":1700000001000})",
                    "null"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, EventsAndDeviceIdsFlagsChooseTheLinesWritten) {
  const std::string p1 = R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})";
  const std::string s2 = R"({"eventType":"onlineStatusChange","data":{"devId":"d2","status":"online","time":5}})";
  const std::string r1 = R"({"eventType":"otherEvent","data":{"devId":"d1"},"z":0})";
  const std::string p3 = R"({"eventType":"devicePropertyChange","data":{"devId":"d3","status":[]}})";
  const std::string P1 = R"({"event_type":"property_change","device_id":"d1","properties":[]})";
  const std::string S2 = R"({"event_type":"online_status","device_id":"d2","status":"online","timestamp_ms":5})";
  const std::string R1 = R"({"event_type":"raw","data":{"eventType":"otherEvent","data":{"devId":"d1"},"z":0}})";
  const std::string P3 = R"({"event_type":"property_change","device_id":"d3","properties":[]})";

  struct Case {
    Strings args;
    Strings lines;
  };
  const std::vector<Case> cases = {
      {{"subscribe"}, {P1, S2, P3}},
      {{"subscribe", "--events", "raw"}, {R1}},
      {{"subscribe", "--events", "property, raw"}, {P1, R1, P3}},
      {{"subscribe", "--events", "Property"}, {}},
      {{"subscribe", "--events", ""}, {}},
      {{"subscribe", "--device-ids", "d1,d2"}, {P1, S2}},
      {{"subscribe", "--device-ids", ""}, {}},
      {{"subscribe", "--device-ids", " d3 ,", "--events", "status,property"}, {P3}},
      {{"subscribe", "ignored", "--events", "raw,status"}, {S2, R1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    WsEventServer server;
    server.add(Script().text(p1).text(s2).text(r1).text(p3).text(kServerErrorMessage));
    ProgramResult r = run_program(c.args, env_for(server), std::nullopt, 20s);
    Strings expected = c.lines;
    expected.push_back("null");
    EXPECT_EQ(r.out, joined(expected));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(SubscribeProgramTest, CtrlCAfterThreeEventsGivesThoseLinesTheInterruptLineAndNull) {
  WsEventServer server;
  Script script;
  Strings lines;
  for (int i = 1; i <= 3; ++i) {
    std::string id = "d" + std::to_string(i);
    script.text(R"({"eventType":"onlineStatusChange","data":{"devId":")" + id + R"(","status":"online","time":)" +
                std::to_string(i) + "}}");
    lines.push_back(R"({"event_type":"online_status","device_id":")" + id + R"(","status":"online","timestamp_ms":)" +
                    std::to_string(i) + "}");
  }
  server.add(script);  // then the connection stays open and silent

  RunningProgram program(program_path(), {"subscribe"}, env_for(server));
  // Each line reaches the pipe while the program is still running.
  ASSERT_TRUE(program.wait_for_output(joined(lines), 20s)) << program.out() << program.err();
  program.interrupt();
  ProgramResult r = program.finish(20s);

  EXPECT_EQ(r.out, joined(lines) + kInterruptLine + "null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, ACloseFrameEndsTheConnectionWhileTheServiceKeepsTcpOpen) {
  const std::string p1 = R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})";
  const std::string p2 = R"({"eventType":"devicePropertyChange","data":{"devId":"d2","status":[]}})";
  WsEventServer server;
  server.add(Script().text(p1).close_and_keep_open(1000));  // reconnect a second later
  server.add(Script().text(p2).close_and_keep_open(1002));  // the end

  ProgramResult r = run_program({"subscribe"}, env_for(server), std::nullopt, 20s);

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, joined({R"({"event_type":"property_change","device_id":"d1","properties":[]})",
                           R"({"event_type":"property_change","device_id":"d2","properties":[]})", "null"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.elapsed, 900ms) << "one reconnect delay";
}

TEST(SubscribeProgramTest, ARefusedHandshakeIsRetriedSilentlyUntilCtrlC) {
  WsEventServer server;
  server.set_fallback(Script().refuse("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));

  RunningProgram program(program_path(), {"subscribe"}, env_for(server));
  // A second attempt, a second after the first: the loop is waiting by then.
  ASSERT_TRUE(server.wait_for_connections(2, 20s));
  EXPECT_EQ(program.out(), "");
  program.interrupt();
  ProgramResult r = program.finish(20s);

  EXPECT_EQ(r.out, std::string(kInterruptLine) + "null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// Runs the program with standard output on a pipe whose reader goes away after the
// first line; returns the wait status (or -1 when the program outlived `timeout`).
int run_with_reader_that_leaves(const Env& env, const std::function<void()>& after_close,
                                std::chrono::milliseconds timeout) {
  ::signal(SIGPIPE, SIG_IGN);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program_path();
  std::string command = "subscribe";
  char* argv[] = {path.data(), command.data(), nullptr};
  Strings texts;
  for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  // This process ignores SIGPIPE; the child starts with the default, which kills.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
  };
  std::string seen;
  while (seen.find('\n') == std::string::npos && left_ms() > 0) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, left_ms()) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  after_close();

  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (left_ms() == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::poll(nullptr, 0, 10);
  }
}

TEST(SubscribeProgramTest, AReaderThatClosesThePipeEarlyDoesNotKillTheProgram) {
  WsEventServer server;
  const std::string event = R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})";
  Script script;
  script.text(event).hold();
  for (int i = 0; i < 200; ++i) script.text(event);
  server.add(script.text(kServerErrorMessage));

  int status = run_with_reader_that_leaves(env_for(server), [&] { server.release(); }, 20s);

  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SubscribeProgramTest, LinesThatCannotBeWrittenAreLostWithoutAnError) {
  WsEventServer server;
  server.add(Script().text(R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})")
                 .text(kServerErrorMessage));
  ProgramResult r = run_program_writing_to("/dev/full", {"subscribe"}, env_for(server), 20s);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, StartErrorsAreReportedWithExitCodeOne) {
  // ZELO_BASE_URL lets the OpenAPI client accept a key whose data centre the
  // message service does not know.
  const Env base = {{"ZELO_API_KEY", "zl-XQkey1"}, {"ZELO_BASE_URL", "http://127.0.0.1:9"}};
  const std::string unsupported = "Configuration error: Unsupported API key prefix 'XQ'. Supported: AY, AZ, EU, IN, SG, UE, WE.";
  struct Case {
    std::optional<std::string> mq_url;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {std::nullopt, unsupported},
      {"", unsupported},
      {"ws://127.0.0.1:9/\xff", unsupported},
      {"http://127.0.0.1:9/", "Connection error: Failed to build request: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mq_url.value_or("(unset)"));
    Env env = base;
    if (c.mq_url) env["ZELO_MQ_URL"] = *c.mq_url;
    ProgramResult r = run_program({"subscribe"}, env, std::nullopt, 20s);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.message_start)) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nCommand: subscribe\nArgs: []\n")) << r.err;
    EXPECT_EQ(r.exit_code, 1);
  }
}

}  // namespace
}  // namespace zelo::cli::testing
