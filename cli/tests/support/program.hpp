#pragma once
// Runs the built zelo-api as a child process, for end-to-end tests.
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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo::cli::testing {

struct ProgramResult {
  int exit_code = -1;      // the exit status; 128 + signal number when killed by a signal
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  bool timed_out = false;  // the child outlived its time limit and was killed
  std::chrono::milliseconds elapsed{0};
};

// Path of the program under test (the ZELO_API_BINARY compile definition).
const char* program_path();

// A started child process. Its environment is exactly `env` plus PATH and the sanitizer
// option variables (*SAN_OPTIONS) of this process. `stdin_text`, when given, is written
// to its standard input, which is then closed; otherwise standard input is empty.
// The destructor kills a child that is still running.
class RunningProgram {
 public:
  // `stdout_file`, when given, is opened for writing as the child's standard output
  // (out() then stays empty).
  RunningProgram(const std::string& path, std::vector<std::string> args, std::map<std::string, std::string> env,
                 std::optional<std::string> stdin_text = std::nullopt,
                 std::optional<std::string> stdout_file = std::nullopt);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Collects output until standard output contains `text`; false when the child closed
  // its output or `timeout` passed first.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);
  // Output collected so far.
  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

  void interrupt();  // SIGINT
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
  std::chrono::steady_clock::time_point start_;
  ProgramResult result_;
};

// Runs program_path() with `args` after the program name and waits for it to end;
// the child is killed after `timeout`.
ProgramResult run_program(std::vector<std::string> args, std::map<std::string, std::string> env,
                          std::optional<std::string> stdin_text = std::nullopt,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// As run_program, with standard output going to the file at `stdout_file` (e.g. "/dev/full").
ProgramResult run_program_writing_to(const std::string& stdout_file, std::vector<std::string> args,
                                     std::map<std::string, std::string> env,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// As run_program, for any executable.
ProgramResult run_executable(const std::string& path, std::vector<std::string> args,
                             std::map<std::string, std::string> env, std::optional<std::string> stdin_text = std::nullopt,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace zelo::cli::testing
