#pragma once
// The network edge: one port on 127.0.0.1 for HTTP (OpenAPI and admin) and WebSocket.

#include <expected>
#include <string>

#include "options.hpp"
#include "simulator.hpp"

namespace zelo::sim {

// Listens, prints the three ZELO_* lines on standard output, and serves until SIGINT
// or SIGTERM. The error is a one-line message (for example a port already in use).
std::expected<void, std::string> run_server(const Options& options, Simulator& simulator);

}  // namespace zelo::sim
