#pragma once
// Runs a program as a child process for tests: its output collected from pipes, its
// exit status taken, killed when the test leaves it behind.
//
//   auto r = run_program({"devices", "--home", "5"},
//                        {{"ZELO_API_KEY", "zl-AYkey"}, {"ZELO_BASE_URL", server.base_url()}});
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_EQ(r.out, "{}\n");
//
// For a program that runs until stopped:
//
//   RunningProgram p(program_path(), {"subscribe"}, env);
//   ASSERT_TRUE(p.wait_for_output("\"event_type\"", std::chrono::seconds(10)));
//   p.interrupt();
//   ProgramResult r = p.finish(std::chrono::seconds(10));

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo::testing {

struct ProgramResult {
  int exit_code = -1;      // the exit status; 128 + signal number when killed by a signal
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  bool timed_out = false;  // the child outlived its time limit and was killed
  std::chrono::milliseconds elapsed{0};
};

struct ChildStreams {
  // Written to standard input, which is then closed; otherwise standard input is empty.
  std::optional<std::string> stdin_text;
  // Opened for writing as standard output (out() then stays empty); otherwise a pipe.
  std::optional<std::string> stdout_file;
  // Standard error goes where standard output goes.
  bool merge_stderr = false;
};

// A started child process. Its environment is exactly `env` plus PATH and the sanitizer
// option variables (*SAN_OPTIONS) of this process; signals start with their defaults.
// The destructor kills a child that is still running.
class RunningProgram {
 public:
  RunningProgram(const std::string& path, std::vector<std::string> args, std::map<std::string, std::string> env,
                 ChildStreams streams = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Collects output until `done()` holds; false when the child closed its output or
  // `timeout` passed first.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Collects output until standard output contains `text`.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }
  // Output collected so far.
  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

  // Closes this end of the standard output pipe: the child's next write there finds no reader.
  void close_output();
  void signal(int number);
  void interrupt();  // SIGINT
  // True once the child has ended (it is then reaped).
  bool exited();
  // Collects the rest of the output and the exit status; kills the child after `timeout`.
  ProgramResult finish(std::chrono::milliseconds timeout);

 private:
  // Reads and writes until `done()` holds, every stream is closed, or the deadline.
  template <class Done>
  void pump(std::chrono::steady_clock::time_point deadline, Done done);

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string pending_;
  std::size_t written_ = 0;
  bool reaped_ = false;
  int status_ = 0;
  std::chrono::steady_clock::time_point start_;
  ProgramResult result_;
};

// Runs `path` and waits for it to end; the child is killed after `timeout`.
ProgramResult run_executable(const std::string& path, std::vector<std::string> args,
                             std::map<std::string, std::string> env, std::optional<std::string> stdin_text = std::nullopt,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The built programs (the ZELO_API_BINARY and ZELO_SIM_BINARY compile definitions;
// there only where the programs are built).
const char* program_path();
const char* sim_path();

// Runs program_path() with `args` after the program name and waits for it to end.
ProgramResult run_program(std::vector<std::string> args, std::map<std::string, std::string> env,
                          std::optional<std::string> stdin_text = std::nullopt,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// As run_program, with standard output going to the file at `stdout_file` (e.g. "/dev/full").
ProgramResult run_program_writing_to(const std::string& stdout_file, std::vector<std::string> args,
                                     std::map<std::string, std::string> env,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace zelo::testing
