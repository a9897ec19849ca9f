// The built program's subscribe command against a local message service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/scripted_ws_server.hpp"

namespace zelo::testing {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

// Line written when Ctrl-C ends the subscription; every interrupted run expects it just before the
// closing null line.
constexpr const char* kInterruptLine = R"({"event_type":"disconnected","reason":"user_interrupt"})"
                                       "\n";

// Environment for a spawned program: a key with the EU prefix, and the message service URL aimed
// at the scripted server.
Env env_for(const ScriptedWsServer& server) {
  return {{"ZELO_API_KEY", "zl-EUtestkey"}, {"ZELO_MQ_URL", server.url()}};
}

// Builds expected stdout with a newline after every line, so an empty list gives empty text.
std::string joined(const Strings& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(SubscribeProgramTest, WritesPropertyAndOnlineStatusLinesThenNullWhenTheServiceReportsAnError) {
  ScriptedWsServer server;
  // Five events, then the service's error message. Property changes keep their status entries as
  // properties. A status change with no status or time gets unknown and 0, and an unrecognised
  // event type is dropped. The error ends the command with null and exit 0.
  server.add(Script()
                 .text(R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[)"
                       R"({"code":"switch_led","value":true,"time":1700000000123},)"
                       R"({"code":"colour","value":{"h":120,"s":1.0,"v":[1,2]},"time":1700000000124}]}})")
                 .text(R"({"eventType":"onlineStatusChange","data":{"devId":"d2"}})")
                 .text(R"({"eventType":"somethingElse","data":{"devId":"d1"}})")
                 .text(R"({"eventType":"devicePropertyChange","data":{"devId":"d3","status":[]}})")
                 .text(R"({"eventType":"onlineStatusChange","data":{"devId":"d4","status":"offline","time":1700000001000}})")
                 .text(kServerErrorMessage));

  // run_program waits up to 20 s for the program to end by itself, with nothing on its standard
  // input.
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
  // By default property and status events are written. --events takes a comma list, trimmed of
  // spaces and matched case-sensitively, and raw wraps the untouched message under data.
  // --device-ids keeps only the listed ids. An empty list for either flag writes no event lines,
  // stray words are ignored, and lines stay in arrival order whatever order the flags give.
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
    // A new server per case, so every run receives the same five messages from the start.
    ScriptedWsServer server;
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
  ScriptedWsServer server;
  Script script;
  Strings lines;
  // Three status events for d1 to d3, with times 1 to 3, and the lines they should produce.
  for (int i = 1; i <= 3; ++i) {
    std::string id = "d" + std::to_string(i);
    script.text(R"({"eventType":"onlineStatusChange","data":{"devId":")" + id + R"(","status":"online","time":)" +
                std::to_string(i) + "}}");
    lines.push_back(R"({"event_type":"online_status","device_id":")" + id + R"(","status":"online","timestamp_ms":)" +
                    std::to_string(i) + "}");
  }
  server.add(script);  // then the connection stays open and silent

  // Unlike run_program, RunningProgram leaves the program running so the test can watch its output
  // and interrupt it.
  RunningProgram program(program_path(), {"subscribe"}, env_for(server));
  // Each line reaches the pipe while the program is still running.
  ASSERT_TRUE(program.wait_for_output(joined(lines), 20s)) << program.out() << program.err();
  // The interrupt is sent only after all three lines were seen, so they must come before the
  // interrupt line and null.
  program.interrupt();
  ProgramResult r = program.finish(20s);

  EXPECT_EQ(r.out, joined(lines) + kInterruptLine + "null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, FurtherCtrlCsWhileTheCommandEndsDoNotCutItsLastLines) {
  const std::string event = R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})";
  const std::string line = R"({"event_type":"property_change","device_id":"d1","properties":[]})"
                           "\n";
  ScriptedWsServer server;
  Script flood;
  for (int i = 0; i < 100'000; ++i) flood.text(event);  // a backlog to release at the end
  // pause keeps the connection open after the flood until the test calls resume.
  server.add(flood.pause());

  RunningProgram program(program_path(), {"subscribe"}, env_for(server));
  ASSERT_TRUE(program.wait_for_output(line, 20s)) << program.err();
  // Ctrl-C held down: interrupts keep coming while the output is read, until the
  // process has closed it (it is reaped only after that).
  std::atomic<bool> holding{true};
  // Interrupts are sent in a tight loop, so more signals arrive while the command is already
  // ending.
  std::thread keys([&] {
    while (holding) program.interrupt();
  });
  // The predicate never holds, so the result is ignored; the call only keeps the interrupts coming
  // while it waits.
  program.wait_until([] { return false; }, 20s);
  holding = false;
  keys.join();
  ProgramResult r = program.finish(20s);
  // The server is resumed only after the program has finished, so it plays no part in how the
  // command ended.
  server.resume();

  EXPECT_EQ(r.exit_code, 0) << "128 + n: killed by signal n";
  const std::string last = std::string(kInterruptLine) + "null\n";
  // The output must end with the interrupt line and null, and everything before them must be whole
  // event lines. Repeated interrupts must neither cut a line nor kill the process.
  ASSERT_TRUE(r.out.ends_with(last)) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 200));
  EXPECT_EQ((r.out.size() - last.size()) % line.size(), 0u) << "whole event lines before";
}

// A FIFO with a reader that never reads: once its buffer is full, every write would wait.
class StuckReader {
 public:
  // The read end is opened non-blocking so this constructor does not wait for a writer. Because a
  // reader then exists, the program's open for writing can complete, and its writes stall once the
  // FIFO fills.
  StuckReader() {
    char dir_template[] = "/tmp/zelo-fifo-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, giving a new directory to hold the FIFO.
    dir_ = ::mkdtemp(dir_template);
    path_ = dir_ + "/out";
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StuckReader() {
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  // FIONREAD reports the bytes queued in the FIFO; a failed ioctl counts as zero.
  std::size_t waiting_bytes() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
  }
  // F_GETPIPE_SZ is a Linux fcntl giving the pipe buffer size in bytes.
  std::size_t capacity() const { return static_cast<std::size_t>(::fcntl(fd_, F_GETPIPE_SZ)); }
  // Reads until read returns 0 or fails. The descriptor is non-blocking, so an empty FIFO whose
  // writer is still open ends the loop instead of waiting.
  std::string read_all() {
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

TEST(SubscribeProgramTest, CtrlCEndsTheCommandAtOnceWhileStandardOutputTakesNothing) {
  const std::string event = R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})";
  const std::string line = R"({"event_type":"property_change","device_id":"d1","properties":[]})"
                           "\n";
  ScriptedWsServer server;
  Script flood;
  for (int i = 0; i < 100'000; ++i) flood.text(event);  // far more than the FIFO holds
  server.add(flood.pause());
  StuckReader reader;

  // The program's standard output is the FIFO, whose only reader never reads.
  RunningProgram program(program_path(), {"subscribe"}, env_for(server), ChildStreams{.stdin_text = std::nullopt, .stdout_file = reader.path()});
  // Full: half the FIFO's size or more (pages stay part-filled), and no longer growing.
  std::size_t seen = 0;
  auto unchanged_since = std::chrono::steady_clock::now();
  // The FIFO counts as full once it holds at least half its capacity and its count has not changed
  // for 500 ms; seen and unchanged_since carry that state between polls.
  auto stuck = [&] {
    const std::size_t now = reader.waiting_bytes();
    if (now != seen) {
      seen = now;
      unchanged_since = std::chrono::steady_clock::now();
    }
    return now >= reader.capacity() / 2 && std::chrono::steady_clock::now() - unchanged_since >= 500ms;
  };
  ASSERT_TRUE(program.wait_until(stuck, 20s))
      << seen << " of " << reader.capacity() << " bytes; " << server.connections() << " connections; " << program.err();
  const auto interrupted = std::chrono::steady_clock::now();
  program.interrupt();
  ProgramResult r = program.finish(20s);

  EXPECT_FALSE(r.timed_out) << "the program did not end";
  // Ending within 5 s shows that a write stuck on the full FIFO did not hold up the interrupt.
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 5s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Whole event lines, perhaps the start of one cut short by the full FIFO, then what
  // still fitted of the interrupt line and null.
  std::string out = reader.read_all();
  // Removes null and then the interrupt line from the end, each only if present, since the full
  // FIFO may have taken only part of them.
  for (std::string_view last : {std::string_view("null\n"), std::string_view(kInterruptLine)}) {
    if (out.ends_with(last)) out.resize(out.size() - last.size());
  }
  ASSERT_GE(out.size(), line.size());
  EXPECT_EQ(out.substr(0, line.size()), line);
  // whole is the length of the complete lines; what follows must be a prefix of an event line,
  // possibly empty.
  const std::size_t whole = out.rfind('\n') + 1;
  EXPECT_EQ(whole % line.size(), 0u);
  EXPECT_TRUE(line.starts_with(out.substr(whole))) << out.substr(whole);
  server.resume();
}

// A listener on 127.0.0.1 that never accepts, the one place in its queue taken:
// connections to it go unanswered (the kernel drops their SYNs).
class BlackHole {
 public:
  // Binding port 0 lets the kernel choose a port, and getsockname reads it back into address. The
  // filler then takes the single backlog place by connecting to that port and is never accepted.
  BlackHole() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("filler");
    }
  }
  ~BlackHole() {
    ::close(filler_);
    ::close(listener_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  // A connection to it waits for an answer (SYN_SENT in /proc/net/tcp).
  bool attempt_waiting() const {
    // /proc/net/tcp shows ports as four uppercase hex digits after a colon, so the port is
    // formatted the same way. It is matched at the end of the remote address, and the fourth field
    // is the state.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char remote_port[8];
    std::snprintf(remote_port, sizeof remote_port, ":%04X", port_);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (remote.ends_with(remote_port) && state == "02") return true;
    }
    return false;
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// The program has its handler for SIGINT in place (SigCgt in its status).
bool catches_interrupt(pid_t pid) {
  // SigCgt is a hex mask of caught signals in which bit n-1 stands for signal n; a missing file or
  // line reads as not caught.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGINT - 1))) != 0;
  }
  return false;
}

// Nothing is waited for once the last lines are out: not the attempt in progress, nor
// what the runtime started for it.
TEST(SubscribeProgramTest, CtrlCWhileAConnectionAttemptGoesUnansweredEndsTheCommandAtOnce) {
  BlackHole hole;
  RunningProgram program(program_path(), {"subscribe"}, {{"ZELO_API_KEY", "zl-EUtestkey"}, {"ZELO_MQ_URL", hole.url()}});
  // Waiting for both a pending attempt and an installed handler means the interrupt arrives during
  // the attempt and reaches the program's handler, not the default action.
  ASSERT_TRUE(program.wait_until([&] { return hole.attempt_waiting() && catches_interrupt(program.pid()); }, 20s))
      << program.err();
  const auto interrupted = std::chrono::steady_clock::now();
  program.interrupt();
  ProgramResult r = program.finish(20s);

  EXPECT_FALSE(r.timed_out) << "the program did not end";
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 5s);
  // No event ever arrived, so only the interrupt line and null are written.
  EXPECT_EQ(r.out, std::string(kInterruptLine) + "null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, ACloseFrameEndsTheConnectionWhileTheServiceKeepsTcpOpen) {
  const std::string p1 = R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})";
  const std::string p2 = R"({"eventType":"devicePropertyChange","data":{"devId":"d2","status":[]}})";
  ScriptedWsServer server;
  server.add(Script().text(p1).close(1000).hold_after_close());  // reconnect a second later
  server.add(Script().text(p2).close(1002).hold_after_close());  // the end

  // After the 1000 close the program reconnects and reads p2. After the 1002 close it stops and
  // writes null, though the server still holds both TCP connections open.
  ProgramResult r = run_program({"subscribe"}, env_for(server), std::nullopt, 20s);

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, joined({R"({"event_type":"property_change","device_id":"d1","properties":[]})",
                           R"({"event_type":"property_change","device_id":"d2","properties":[]})", "null"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  // 900 ms leaves a margin below the one-second delay while still proving a wait before
  // reconnecting.
  EXPECT_GE(r.elapsed, 900ms) << "one reconnect delay";
}

TEST(SubscribeProgramTest, ARefusedHandshakeIsRetriedSilentlyUntilCtrlC) {
  ScriptedWsServer server;
  // Any connection without its own script gets this 401 reply, so every handshake is refused.
  server.set_fallback(Script().respond("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));

  RunningProgram program(program_path(), {"subscribe"}, env_for(server));
  // A second attempt, a second after the first: the loop is waiting by then.
  ASSERT_TRUE(server.wait_for_connections(2, 20s));
  // Refused handshakes write nothing to stdout between attempts.
  EXPECT_EQ(program.out(), "");
  program.interrupt();
  ProgramResult r = program.finish(20s);

  EXPECT_EQ(r.out, std::string(kInterruptLine) + "null\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, AReaderThatClosesThePipeEarlyDoesNotKillTheProgram) {
  ScriptedWsServer server;
  const std::string event = R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})";
  Script script;
  // The first event goes out alone. The script then pauses until the reader is gone, so the
  // remaining 200 events meet a closed pipe.
  script.text(event).pause();
  for (int i = 0; i < 200; ++i) script.text(event);
  server.add(script.text(kServerErrorMessage));

  // The reader goes away after the first line.
  RunningProgram program(program_path(), {"subscribe"}, env_for(server));
  ASSERT_TRUE(program.wait_for_output("\n", 20s)) << program.err();
  // Writes after this hit a pipe with no reader, which raises SIGPIPE or fails; exit 0 shows the
  // program survives them.
  program.close_output();
  server.resume();
  ProgramResult r = program.finish(20s);

  EXPECT_FALSE(r.timed_out) << "the program did not end";
  EXPECT_EQ(r.exit_code, 0) << "128 + n: killed by signal n";
}

TEST(SubscribeProgramTest, LinesThatCannotBeWrittenAreLostWithoutAnError) {
  ScriptedWsServer server;
  server.add(Script().text(R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})")
                 .text(kServerErrorMessage));
  // Every write to /dev/full fails for lack of space, and the lost line must cause neither an
  // error message nor a nonzero exit.
  ProgramResult r = run_program_writing_to("/dev/full", {"subscribe"}, env_for(server), 20s);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, WithStandardOutputClosedTheLinesAreLostAndCtrlCStillEndsItAtOnce) {
  ScriptedWsServer server;
  Script flood;
  for (int i = 0; i < 10'000; ++i) flood.text(R"({"eventType":"devicePropertyChange","data":{"devId":"d1","status":[]}})");
  server.add(flood);  // about 700 kB of lines, then the connection stays open and silent

  // The shell execs the program with descriptor 1 closed by >&-, where $0 is the program path and
  // $@ is subscribe.
  RunningProgram program("/bin/sh", {"-c", R"(exec "$0" "$@" >&-)", program_path(), "subscribe"}, env_for(server));
  ASSERT_TRUE(server.wait_for_connections(1, 20s));
  program.wait_until([] { return false; }, 1s);  // time for the lines to be lost
  const auto interrupted = std::chrono::steady_clock::now();
  program.interrupt();
  ProgramResult r = program.finish(20s);

  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 5s);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(SubscribeProgramTest, StartErrorsAreReportedWithExitCodeOne) {
  // ZELO_BASE_URL lets the OpenAPI client accept a key whose data centre the
  // message service does not know.
  const Env base = {{"ZELO_API_KEY", "zl-XQkey1"}, {"ZELO_BASE_URL", "http://127.0.0.1:9"}};
  // XQ is not a data centre the message service knows. An unset, empty or invalid-UTF-8
  // ZELO_MQ_URL all give this prefix error, while an http URL fails instead when its request is
  // built.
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
    // Only the start of the message is fixed. The report still ends with the Command and Args
    // lines, and the exit code is 1, not 2.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.message_start)) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nCommand: subscribe\nArgs: []\n")) << r.err;
    EXPECT_EQ(r.exit_code, 1);
  }
}

}  // namespace
}  // namespace zelo::testing
