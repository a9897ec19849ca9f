// The built programs under test; compiled only where they are built.
#include "support/child_process.hpp"

namespace zelo::testing {

// Both paths come from the ZELO_API_BINARY and ZELO_SIM_BINARY macros, which the build must define
// for this file.
const char* program_path() { return ZELO_API_BINARY; }
const char* sim_path() { return ZELO_SIM_BINARY; }

// Runs the API program through run_executable with the given arguments, environment, optional
// stdin text and time limit.
ProgramResult run_program(std::vector<std::string> args, std::map<std::string, std::string> env,
                          std::optional<std::string> stdin_text, std::chrono::milliseconds timeout) {
  return run_executable(program_path(), std::move(args), std::move(env), std::move(stdin_text), timeout);
}

// Starts the program with stdout_file passed in its ChildStreams, then waits up to timeout for its
// result.
ProgramResult run_program_writing_to(const std::string& stdout_file, std::vector<std::string> args,
                                     std::map<std::string, std::string> env, std::chrono::milliseconds timeout) {
  RunningProgram program(program_path(), std::move(args), std::move(env), ChildStreams{std::nullopt, stdout_file, false});
  return program.finish(timeout);
}

}  // namespace zelo::testing
