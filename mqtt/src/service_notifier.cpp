/*
 * Builds a notifier from the environment by checking NOTIFY_SOCKET and filling a sockaddr_un and
 * its length, and by taking the watchdog interval from WATCHDOG_USEC and WATCHDOG_PID. A nonzero
 * address length is what enables it, and each public call builds one datagram and hands it to
 * send. send opens a nonblocking datagram socket on first use and retries the open on later sends
 * after a failure.
 */
#include "service_notifier.hpp"

#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <utility>

#include "whole_number.hpp"

namespace zelo::mqtt {
namespace {

// A status is one line of the message.
std::string status_line(std::string_view status) {
  std::string line = "STATUS=";
  // Newlines become spaces so the status cannot add keys of its own.
  for (char c : status) line += c == '\n' ? ' ' : c;
  return line;
}

}  // namespace

ServiceNotifier ServiceNotifier::from_environment(const EnvironmentReader& env) {
  ServiceNotifier notifier;
  const std::optional<std::string> socket = env("NOTIFY_SOCKET");
  // A path, or an abstract name whose leading '@' stands for the NUL byte; a trailing
  // NUL is not counted for either.
  if (!socket || socket->size() < 2 || socket->size() > sizeof notifier.address_.sun_path ||
      (socket->front() != '/' && socket->front() != '@') || socket->find('\0') != std::string::npos) {
    // A lone "/" or "@" is rejected by the size check, and so is a name longer than sun_path.
    return notifier;
  }
  notifier.address_.sun_family = AF_UNIX;
  // The bytes go in without a terminating NUL; for "@bus", sun_path starts with NUL then "bus".
  socket->copy(notifier.address_.sun_path, socket->size());
  if (socket->front() == '@') notifier.address_.sun_path[0] = '\0';
  // The length counts the name's own bytes only, e.g. offsetof(sun_path) + 4 for "@bus".
  notifier.address_length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket->size());

  const std::optional<std::string> usec = env("WATCHDOG_USEC");
  const std::optional<std::string> pid = env("WATCHDOG_PID");
  const unsigned long long period = usec ? whole_number<unsigned long long>(*usec).value_or(0) : 0;
  // An unparsable WATCHDOG_PID gives an empty optional, which compares unequal to the pid, so the
  // watchdog is not taken.
  const bool ours = !pid || pid->empty() || whole_number<unsigned long long>(*pid) == static_cast<unsigned long long>(::getpid());
  // For WATCHDOG_USEC=30000000 the interval is 15 s; values of 0 or 1, or unparsable ones, leave
  // no interval.
  if (period >= 2 && ours) notifier.watchdog_interval_ = std::chrono::microseconds(period / 2);
  return notifier;
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from notifier gets length 0 and fd -1, so it is disabled and will not close the moved
// descriptor.
ServiceNotifier::ServiceNotifier(ServiceNotifier&& other) noexcept
    : address_(other.address_),
      address_length_(std::exchange(other.address_length_, 0)),
      watchdog_interval_(std::exchange(other.watchdog_interval_, std::nullopt)),
      fd_(std::exchange(other.fd_, -1)) {}

ServiceNotifier& ServiceNotifier::operator=(ServiceNotifier&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    address_ = other.address_;
    address_length_ = std::exchange(other.address_length_, 0);
    watchdog_interval_ = std::exchange(other.watchdog_interval_, std::nullopt);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void ServiceNotifier::send(std::string_view message) {
  if (!enabled()) return;
  // A failed open leaves fd_ at -1, so the next send tries again.
  if (fd_ < 0) fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  // A full or missing receiver loses this message, which the manager's next one replaces.
  (void)::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_),
                 address_length_);
}

void ServiceNotifier::ready(std::string_view status) {
  if (enabled()) send("READY=1\n" + status_line(status));
}

void ServiceNotifier::status(std::string_view status) {
  if (enabled()) send(status_line(status));
}

void ServiceNotifier::reloading() {
  if (!enabled()) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds become microseconds, e.g. 12 s and 500000 ns give 12000500.
  const long long usec = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void ServiceNotifier::stopping() { send("STOPPING=1"); }

void ServiceNotifier::watchdog() { send("WATCHDOG=1"); }

}  // namespace zelo::mqtt
