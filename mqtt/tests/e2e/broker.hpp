#pragma once
// A real mosquitto for the tests: a generated configuration (loopback listener on a
// free port, anonymous clients, no persistence), started, waited for, stopped by pid.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace zelo::mqtt::e2e {

class Broker {
 public:
  Broker();  // starts it; throws when it does not accept connections in time
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // Kills the broker (SIGKILL: no clean goodbye to the clients); retained messages go with it.
  void kill();
  // Starts it again on the same port.
  void start();

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<testing::RunningProgram> process_;
};

}  // namespace zelo::mqtt::e2e
