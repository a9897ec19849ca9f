#pragma once
// The service manager's notification protocol: one datagram of "KEY=value" lines to the
// Unix socket that $NOTIFY_SOCKET names (a path, or "@name" for an abstract socket).
// Sends never block and their failures are ignored: the bridge runs the same whether or
// not anyone listens. Without $NOTIFY_SOCKET nothing is opened and every call returns at
// once. One thread (the loop's) makes the calls.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "zelo/common/environment.hpp"

namespace zelo::mqtt {

class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID.
  static ServiceNotifier from_environment(const EnvironmentReader& env);
  // A notifier that sends nothing.
  ServiceNotifier() = default;
  ~ServiceNotifier();
  ServiceNotifier(ServiceNotifier&& other) noexcept;
  ServiceNotifier& operator=(ServiceNotifier&& other) noexcept;
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // $NOTIFY_SOCKET names a socket.
  bool enabled() const { return address_length_ != 0; }
  // How often to call watchdog(): half the manager's WATCHDOG_USEC, when the watchdog is
  // meant for this process (WATCHDOG_PID unset or this pid) and notifications are enabled.
  std::optional<std::chrono::microseconds> watchdog_interval() const { return watchdog_interval_; }

  void ready(std::string_view status);  // READY=1 and STATUS
  void status(std::string_view status);
  void reloading();  // RELOADING=1 with the CLOCK_MONOTONIC time it began
  void stopping();
  void watchdog();

 private:
  void send(std::string_view message);

  sockaddr_un address_{};
  socklen_t address_length_ = 0;
  std::optional<std::chrono::microseconds> watchdog_interval_;
  int fd_ = -1;  // opened by the first send
};

}  // namespace zelo::mqtt
