#pragma once
// A small HTTP CONNECT proxy for tests on 127.0.0.1 (any free port). Each request takes
// the next scripted answer; without one, the proxy opens the tunnel to the requested
// host and port and relays bytes both ways. It records every request head as received.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace zelo::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string url() const;

  // The next request gets these bytes as its answer, and the connection is closed.
  void refuse_next(std::string raw_http_response);
  // Request heads received so far, in order.
  std::vector<std::string> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// tinyproxy started by hand on 127.0.0.1 with a generated configuration; stopped with
// the object.
class Tinyproxy {
 public:
  // Nothing when the binary is not installed or did not come up.
  static std::unique_ptr<Tinyproxy> start();
  // Whether a tinyproxy binary is installed at all.
  static bool installed();
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The proxy's log so far.
  std::string log() const;

 private:
  Tinyproxy(std::unique_ptr<RunningProgram> process, std::uint16_t port, std::string dir)
      : process_(std::move(process)), port_(port), dir_(std::move(dir)) {}
  std::unique_ptr<RunningProgram> process_;
  std::uint16_t port_;
  std::string dir_;
};

}  // namespace zelo::testing
