#pragma once
// The command line of zelo-sim.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelo::sim {

struct Options {
  std::uint16_t port = 0;                               // 0: any free port
  std::optional<std::string> fixture;                   // absent: found beside the program
  std::uint64_t tick_ms = 5000;                         // periodic events; 0 turns them off
  std::optional<std::uint64_t> devices;                 // a generated account of this many devices
  bool help = false;
};

inline constexpr std::string_view kUsage =
    "Usage: zelo-sim [--port N] [--fixture PATH] [--tick-ms N] [--devices N]\n"
    "Serves a simulated Zelo OpenAPI and message service on 127.0.0.1.\n"
    "  --port N        port to listen on (0 or absent: any free port)\n"
    "  --fixture PATH  account fixture (default: ../share/zelo-sim/fixture.json from the\n"
    "                  program's directory, else fixture.json beside the program)\n"
    "  --tick-ms N     interval of the periodic online-status and raw events (0: off; default 5000)\n"
    "  --devices N     serve N devices made from the fixture's (1 to 1000000)\n"
    "Prints ZELO_BASE_URL, ZELO_MQ_URL and ZELO_API_KEY once it accepts connections;\n"
    "runs until SIGINT or SIGTERM.\n";

// `args` excludes the program name. The error is a one-line message.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);

}  // namespace zelo::sim
