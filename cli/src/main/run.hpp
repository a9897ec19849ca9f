#pragma once
// One run of the program, from the arguments to the exit code.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "commands/openapi_names.hpp"
#include "error/exit_code.hpp"

namespace zelo::cli {

// The message of a command that ran out of memory.
inline constexpr std::string_view kOutOfMemory = "Out of memory.";

struct RunIo {
  std::ostream& out;  // results and the usage text
  std::ostream& err;  // error reports
};

// `args` are the process arguments after the program name. Checks the command line,
// builds the ApiClient (the first step that reads `env`), runs the command and prints
// its result or its error report. Nothing reads the process environment instead.
ExitCode run(std::span<const std::string> args, const Environment& env, RunIo io, Sleeper& sleeper);

// As above, with an ApiClient made by `make_client` (tests choose its limits).
using ClientFactory = std::function<Result<ApiClient>(const Environment&, Sleeper&)>;
ExitCode run(std::span<const std::string> args, const Environment& env, RunIo io, Sleeper& sleeper,
             const ClientFactory& make_client);

}  // namespace zelo::cli
