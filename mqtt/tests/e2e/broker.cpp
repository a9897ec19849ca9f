/*
 * Runs a private mosquitto for the end-to-end tests. The constructor writes a config into a fresh
 * temporary directory, picks free loopback ports and starts the broker, blocking until every
 * listener accepts connections. A plain anonymous listener is always present. A second listener,
 * with TLS and/or a password, is added only when security is given, and bridge_url then points at
 * it. The log file in the same directory is read back whole by log and polled by wait_for_log.
 * kill, pause and resume act on the process by signal, and the destructor stops it and removes the
 * directory.
 */
#include "broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace zelo::mqtt::e2e {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads back;
// the socket is closed so mosquitto can bind that port itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Broker::Broker(std::optional<BrokerSecurity> security, std::vector<std::string> settings) {
  char pattern[] = "/tmp/zelo-mqtt-broker-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
  dir_ = pattern;
  port_ = free_port();
  std::ofstream conf(dir_ / "mosquitto.conf");
  // Run as root, mosquitto would switch to its own user, who cannot read the test's files.
  const passwd* me = ::getpwuid(::geteuid());
  if (me != nullptr) conf << "user " << me->pw_name << "\n";
  conf << "persistence false\n"
       << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  for (const std::string& line : settings) conf << line << "\n";
  // With per_listener_settings, each allow_anonymous, certfile, keyfile and password_file line
  // applies to the listener written just before it, so the plain listener stays anonymous whatever
  // the secured one requires.
  conf << "per_listener_settings true\n"
       << "listener " << port_ << " 127.0.0.1\n"
       << "allow_anonymous true\n";
  if (security) {
    secured_port_ = free_port();
    conf << "listener " << secured_port_ << " 127.0.0.1\n";
    if (security->tls) {
      tls_ = true;
      conf << "certfile " << security->tls->certificate_file << "\n"
           << "keyfile " << security->tls->private_key_file << "\n";
    }
    if (security->user) {
      const std::string passwords = (dir_ / "passwords").string();
      // The file is created empty first so that mosquitto_passwd -b has a file to add the user to.
      std::ofstream(passwords).close();
      const auto r = testing::run_executable(
          ZELO_MOSQUITTO_PASSWD_BINARY, {"-b", passwords, security->user->first, security->user->second}, {});
      if (r.exit_code != 0) throw std::runtime_error("mosquitto_passwd failed: " + r.err);
      conf << "allow_anonymous false\n"
           << "password_file " << passwords << "\n";
    } else {
      conf << "allow_anonymous true\n";
    }
  }
  conf.close();
  start();
}

std::string Broker::bridge_url() const {
  if (secured_port_ == 0) return url();
  return (tls_ ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(secured_port_);
}

bool Broker::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string Broker::log() const {
  std::ifstream file(dir_ / "mosquitto.log");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void Broker::start() {
  process_ = std::make_unique<testing::RunningProgram>(
      ZELO_MOSQUITTO_BINARY, std::vector<std::string>{"-c", (dir_ / "mosquitto.conf").string()},
      std::map<std::string, std::string>{});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls every 20 ms for up to 10 s; a secured port of 0 means there is no second listener to
  // wait for.
  while (!accepts(port_) || (secured_port_ != 0 && !accepts(secured_port_))) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("mosquitto did not start: " + process_->err());
    std::this_thread::sleep_for(20ms);
  }
}

void Broker::kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->finish(5s);
  // Reset so the destructor does not signal or wait on a process already reaped.
  process_.reset();
}

void Broker::pause() {
  if (process_) process_->signal(SIGSTOP);
}

void Broker::resume() {
  if (process_) process_->signal(SIGCONT);
}

Broker::~Broker() {
  if (process_) {
    process_->signal(SIGTERM);
    process_->finish(5s);
  }
  std::error_code ec;
  // Errors go into ec rather than being thrown, as this runs in a destructor.
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace zelo::mqtt::e2e
