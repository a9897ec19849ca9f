/*
 * Parses the zelo-sim arguments left to right into Options, stopping at the first unknown flag,
 * missing value or out-of-range number. A repeated flag keeps its last value.
 */
#include "options.hpp"

#include <charconv>
#include <optional>

namespace zelo::sim {
namespace {

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "" and "80x" fail. Values outside the type's range set ec,
  // so "70000" fails as a port, and unsigned types reject "-1".
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    // --help does not stop parsing, so a bad argument after it is still an error.
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      continue;
    }
    if (flag != "--port" && flag != "--fixture" && flag != "--tick-ms" && flag != "--devices") {
      return std::unexpected("unknown argument: " + std::string(flag));
    }
    // A valued flag in the last position has nothing to read.
    if (i + 1 == args.size()) return std::unexpected(std::string(flag) + " needs a value");
    const std::string_view value = args[++i];
    if (flag == "--port") {
      const auto port = parse_number<std::uint16_t>(value);
      if (!port) return std::unexpected("--port needs a number from 0 to 65535: " + std::string(value));
      options.port = *port;
    } else if (flag == "--tick-ms") {
      const auto tick = parse_number<std::uint64_t>(value);
      if (!tick) return std::unexpected("--tick-ms needs a non-negative number: " + std::string(value));
      options.tick_ms = *tick;
    } else if (flag == "--devices") {
      const auto count = parse_number<std::uint64_t>(value);
      // Range 1 to 1000000; 0 is rejected here, unlike --port and --tick-ms.
      if (!count || *count < 1 || *count > 1'000'000) {
        return std::unexpected("--devices needs a number from 1 to 1000000: " + std::string(value));
      }
      options.devices = *count;
    } else {
      // Only --fixture reaches this branch; an empty path is refused.
      if (value.empty()) return std::unexpected(std::string("--fixture needs a path"));
      options.fixture = value;
    }
  }
  return options;
}

}  // namespace zelo::sim
