#pragma once
// A real mosquitto for the tests: a generated configuration (loopback listener on a
// free port, anonymous clients, no persistence), started, waited for, stopped by pid.
// A secured broker has a second listener for the bridge (TLS, a password file or both);
// the first stays open to anonymous observers. Further lines of configuration (general
// options such as "max_queued_messages 0") may be given.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/test_certificate.hpp"

namespace zelo::mqtt::e2e {

struct BrokerSecurity {
  std::optional<testing::TlsIdentity> tls;  // the listener speaks TLS with this identity
  std::optional<std::pair<std::string, std::string>> user;  // user name and password required
};

class Broker {
 public:
  // Starts it; throws when it does not accept connections in time.
  explicit Broker(std::optional<BrokerSecurity> security = std::nullopt, std::vector<std::string> settings = {});
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // The anonymous plain listener.
  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // The secured listener (mqtts:// with TLS); the plain one without security.
  std::string bridge_url() const;
  // Kills the broker (SIGKILL: no clean goodbye to the clients); retained messages go with it.
  void kill();
  // Starts it again on the same port.
  void start();
  // Freezes it (SIGSTOP): connections stay open, nothing is read or answered.
  void pause();
  // Lets a frozen broker go on (SIGCONT).
  void resume();
  // Waits until the broker's log (errors to information, in a file) holds `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout);
  std::string log() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  int secured_port_ = 0;
  bool tls_ = false;
  std::unique_ptr<testing::RunningProgram> process_;
};

}  // namespace zelo::mqtt::e2e
