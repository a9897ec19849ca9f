#include "broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace zelo::mqtt::e2e {
namespace {

using namespace std::chrono_literals;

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

Broker::Broker() {
  char pattern[] = "/tmp/zelo-mqtt-broker-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
  dir_ = pattern;
  port_ = free_port();
  std::ofstream(dir_ / "mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n"
                                         << "allow_anonymous true\n"
                                         << "persistence false\n";
  start();
}

void Broker::start() {
  process_ = std::make_unique<testing::RunningProgram>(
      ZELO_MOSQUITTO_BINARY, std::vector<std::string>{"-c", (dir_ / "mosquitto.conf").string()},
      std::map<std::string, std::string>{});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!accepts(port_)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("mosquitto did not start: " + process_->err());
    std::this_thread::sleep_for(20ms);
  }
}

void Broker::kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->finish(5s);
  process_.reset();
}

Broker::~Broker() {
  if (process_) {
    process_->signal(SIGTERM);
    process_->finish(5s);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace zelo::mqtt::e2e
