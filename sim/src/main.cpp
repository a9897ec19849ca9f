// zelo-sim: serves a simulated platform for trying and testing zelo-api without an account.

#include <chrono>
#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "fixture.hpp"
#include "fixture_path.hpp"
#include "generated.hpp"
#include "options.hpp"
#include "server.hpp"
#include "simulator.hpp"

namespace {

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelo::sim;
  // Leaves out the program name, which parse_options does not expect.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto options = parse_options(args);
  if (!options) {
    std::cerr << "zelo-sim: " << options.error() << "\n" << kUsage;
    // Exit status 2 marks a bad command line; fixture and server failures exit with 1.
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  std::string fixture_path;
  if (options->fixture) {
    fixture_path = *options->fixture;
  } else if (auto found = default_fixture()) {
    fixture_path = found->string();
  } else {
    std::cerr << "zelo-sim: " << found.error() << "\n";
    return 1;
  }
  auto fixture = load_fixture(fixture_path);
  if (!fixture) {
    std::cerr << "zelo-sim: " << fixture.error() << "\n";
    return 1;
  }
  // The generated account is made from the fixture after it has been checked.
  if (options->devices) *fixture = generated_account(std::move(*fixture), *options->devices);
  // With SIGPIPE ignored, writing to a closed connection fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // The clock is passed as a function, so the simulator reads the current time whenever it needs
  // it.
  Simulator simulator(std::move(*fixture), now_ms);
  if (auto served = run_server(*options, simulator); !served) {
    std::cerr << "zelo-sim: " << served.error() << "\n";
    return 1;
  }
  return 0;
}
