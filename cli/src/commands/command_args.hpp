#pragma once

#include <map>
#include <string>
#include <vector>

#include "commands/openapi_names.hpp"
#include "zelo/json/json.hpp"

namespace zelo::cli {

// What a command runner receives from the command line.
struct CommandArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> flags;
};

// What a command runner may use besides its arguments.
struct CommandContext {
  ApiClient& api;
  Sleeper& sleeper;
  const Environment& env;  // the one the run was given
};

// Every runner has this shape: the JSON result, or an error for the front end.
using CommandRunner = Result<JsonResult> (*)(const CommandArgs&, CommandContext&);

}  // namespace zelo::cli
