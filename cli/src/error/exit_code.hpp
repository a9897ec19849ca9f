#pragma once
// The program's exit statuses.

namespace zelo::cli {

enum ExitCode : int {
  kExitSuccess = 0,  // a result was printed, or help was asked for
  kExitRuntime = 1,  // runtime, API and network errors
  kExitUsage = 2,    // usage and parameter validation errors
};

}  // namespace zelo::cli
