#include "main/run.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "error/report.hpp"
#include "main/command_line.hpp"
#include "main/command_table.hpp"
#include "main/usage.hpp"
#include "zelo/common/process_exit.hpp"
#include "zelo/json/json.hpp"
#include "zelo/openapi/curl_library.hpp"

namespace zelo::cli {

namespace {

// Flushes what was written since errno was cleared; output that does not reach its
// destination whole is an error.
Result<void> flush_output(std::ostream& out) {
  out << std::flush;
  if (out) return {};
  const int cause = errno != 0 ? errno : EIO;
  return fail("Failed to write output: " + std::string(std::strerror(cause)));
}

Result<void> print_result(std::ostream& out, const JsonResult& result) {
  errno = 0;
  result.write_pretty(out);
  out << "\n";
  return flush_output(out);
}

// The run of a command line whose word and raw arguments are set.
ExitCode run_line(CommandLine& line, std::span<const std::string> args, const Environment& env, RunIo io,
                  Sleeper& sleeper, const ClientFactory& make_client) {
  auto usage_error = [&](std::string_view message) {
    report_error(io.err, line.command, line.raw_args, message);
    return kExitUsage;
  };

  // Arguments are text; one that is not UTF-8 stops the run before any other check.
  if (std::optional<std::size_t> bad = first_invalid_utf8_argument(args)) {
    return usage_error("Argument " + std::to_string(*bad) + " is not valid UTF-8.");
  }

  Result<CommandArgs> scanned = scan_flags(line.raw_args);
  if (!scanned) return usage_error(scanned.error().message());
  line.args = std::move(*scanned);

  if (std::optional<CommandLineProblem> problem = check_command_line(line)) {
    usage_error(problem->message);
    if (problem->show_usage) print_usage(io.out);
    return kExitUsage;
  }

  // Without libcurl nothing can be sent: the installation's fault, not the command
  // line's, so a runtime error, whatever the settings.
  if (const Result<const openapi::CurlLibrary*>& curl = openapi::curl_library(); !curl) {
    return report_command_error(io.err, line.command, line.raw_args, curl.error());
  }
  Result<ApiClient> api = make_client(env, sleeper);
  if (!api) return usage_error(api.error().message());

  CommandContext ctx{*api, sleeper, env};
  Result<JsonResult> result = run_command(line.command, line.args, ctx);
  if (!result) return report_command_error(io.err, line.command, line.raw_args, result.error());

  Result<void> printed = print_result(io.out, *result);
  // subscribe goes on when a line is lost; so does its closing null.
  if (!printed && line.command != "subscribe") {
    return report_command_error(io.err, line.command, line.raw_args, printed.error());
  }
  return kExitSuccess;
}

}  // namespace

ExitCode run(std::span<const std::string> args, const Environment& env, RunIo io, Sleeper& sleeper) {
  return run(args, env, io, sleeper, [](const Environment& e, Sleeper& s) { return ApiClient::create(e, s); });
}

ExitCode run(std::span<const std::string> args, const Environment& env, RunIo io, Sleeper& sleeper,
             const ClientFactory& make_client) {
  if (args.empty()) {
    print_usage(io.out);
    return kExitUsage;
  }
  CommandLine line;
  line.command = args.front();
  line.raw_args.assign(args.begin() + 1, args.end());
  if (line.command == "-h" || line.command == "--help" || line.command == "help") {
    errno = 0;
    print_usage(io.out);
    if (Result<void> printed = flush_output(io.out); !printed) {
      return report_command_error(io.err, line.command, line.raw_args, printed.error());
    }
    return kExitSuccess;
  }
  // Memory running out is a failure of the command like any other; by the time it
  // is reported, what the command held has been given back.
  try {
    return run_line(line, args, env, io, sleeper, make_client);
  } catch (const std::bad_alloc&) {
    return report_command_error(io.err, line.command, line.raw_args, Error::plain(std::string(kOutOfMemory)));
  }
}

}  // namespace zelo::cli
