/*
 * Runs an HTTP CONNECT proxy inside the test on a loopback port chosen by the system. One thread
 * accepts connections and starts a thread for each, which records the request head, sends a queued
 * refusal if there is one, and otherwise tunnels bytes both ways to the named host. All state
 * shared with the test thread sits behind one mutex. The destructor wakes the acceptor, shuts
 * every socket and joins all threads. Tinyproxy instead runs the tinyproxy program with a config
 * written to a temporary directory, waits until it accepts connections and reads its log.
 */
#include "support/connect_proxy.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "support/child_process.hpp"

namespace zelo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ConnectProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  // Initialized after acceptor because it is declared after it; port 0 above lets the system pick.
  std::uint16_t port = acceptor.local_endpoint().port();
  std::atomic<bool> stopping{false};

  // Guards refusals, requests, sockets and threads.
  mutable std::mutex mutex;
  std::deque<std::string> refusals;
  std::vector<std::string> requests;
  std::vector<std::shared_ptr<tcp::socket>> sockets;  // shut down at the end
  std::vector<std::thread> threads;
  std::thread acceptor_thread;

  void track(const std::shared_ptr<tcp::socket>& socket) {
    std::lock_guard lock(mutex);
    sockets.push_back(socket);
  }

  // Copies until end of file, an error or a short write. It then shuts both sockets, which ends
  // the blocking read in the opposite direction as well.
  static void relay(const std::shared_ptr<tcp::socket>& from, const std::shared_ptr<tcp::socket>& to) {
    std::array<char, 4096> chunk{};
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = from->read_some(asio::buffer(chunk), ec);
      if (ec || asio::write(*to, asio::buffer(chunk.data(), n), ec) != n || ec) break;
    }
    ::shutdown(to->native_handle(), SHUT_RDWR);
    ::shutdown(from->native_handle(), SHUT_RDWR);
  }

  void serve(const std::shared_ptr<tcp::socket>& client) {
    boost::system::error_code ec;
    asio::streambuf head;
    // read_until may read past the blank line; n counts only up to the end of the delimiter, and
    // any extra bytes stay in head.
    std::size_t n = asio::read_until(*client, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string request(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + static_cast<long>(n));
    head.consume(n);
    std::optional<std::string> refusal;
    {
      std::lock_guard lock(mutex);
      // Every request head is recorded, including refused ones and ones that are not CONNECT.
      requests.push_back(request);
      if (!refusals.empty()) {
        // Refusals are used one per connection, oldest first.
        refusal = std::move(refusals.front());
        refusals.pop_front();
      }
    }
    if (refusal) {
      asio::write(*client, asio::buffer(*refusal), ec);
      ::shutdown(client->native_handle(), SHUT_RDWR);
      return;
    }
    // "CONNECT host:port HTTP/1.1"
    std::istringstream line(request);
    // "CONNECT [::1]:8080 HTTP/1.1" gives authority "[::1]:8080"; rfind splits at the last colon,
    // so the host is "[::1]", and the brackets are removed below.
    std::string method, authority;
    line >> method >> authority;
    std::size_t colon = authority.rfind(':');
    // Anything else gets no answer.
    if (method != "CONNECT" || colon == std::string::npos) return;
    std::string host = authority.substr(0, colon);
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    auto upstream = std::make_shared<tcp::socket>(io);
    // Tracked so the destructor can shut it and end a blocked relay.
    track(upstream);
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, authority.substr(colon + 1), ec);
    if (!ec) asio::connect(*upstream, endpoints, ec);
    if (ec) {
      asio::write(*client, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")), ec);
      return;
    }
    asio::write(*client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    // Client bytes that arrived together with the request head go upstream first.
    if (head.size() > 0) asio::write(*upstream, head.data(), ec);  // bytes sent ahead of the answer
    // Upstream-to-client runs on its own thread while this thread relays the other way; serve ends
    // when both directions have.
    std::thread back([client, upstream] { relay(upstream, client); });
    relay(client, upstream);
    back.join();
  }

  void accept_loop() {
    while (!stopping) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Checked after accept, so the destructor's waking connection is never served.
      if (ec || stopping) return;
      track(socket);
      // The lock is needed because the destructor takes threads under the same mutex.
      std::lock_guard lock(mutex);
      threads.emplace_back([this, socket] { serve(socket); });
    }
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  // A raw pointer is enough because the destructor joins this thread before impl_ is freed.
  impl_->acceptor_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The order matters: the acceptor must stop before the list of serve threads is taken, and the
// sockets must be shut so those threads can return.
ConnectProxy::~ConnectProxy() {
  impl_->stopping = true;
  {
    // Wakes the blocked accept.
    tcp::socket poke(impl_->io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->acceptor_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& socket : impl_->sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
    threads = std::move(impl_->threads);
  }
  // Joined without the lock, because serve threads take the mutex themselves.
  for (auto& t : threads) t.join();
}

std::uint16_t ConnectProxy::port() const { return impl_->port; }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Each queued answer is sent verbatim to one later connection, in queue order.
void ConnectProxy::refuse_next(std::string raw_http_response) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusals.push_back(std::move(raw_http_response));
}

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock.
  return impl_->requests;
}

namespace {

// The first executable of the two fixed paths.
std::optional<std::string> tinyproxy_binary() {
  for (const char* path : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

// The probe socket closes on return, so another process can take the port before tinyproxy binds
// it; start() notices when tinyproxy exits.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

bool accepts_connections(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

}  // namespace

bool Tinyproxy::installed() { return tinyproxy_binary().has_value(); }

std::unique_ptr<Tinyproxy> Tinyproxy::start() {
  std::optional<std::string> binary = tinyproxy_binary();
  if (!binary) return nullptr;
  // mkdtemp replaces the X characters in place, so pattern then holds the new directory.
  char pattern[] = "/tmp/zelo-tinyproxy-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return nullptr;
  std::string dir = pattern;
  std::uint16_t port = free_port();
  {
    std::ofstream config(dir + "/tinyproxy.conf");
    // LogLevel Connect makes tinyproxy log the CONNECT lines that the tests look for in log().
    config << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 20\n"
           << "LogLevel Connect\nLogFile \"" << dir << "/tinyproxy.log\"\n";
  }
  // -d: stay in the foreground, so the process is ours to stop.
  auto process = std::make_unique<RunningProgram>(*binary, std::vector<std::string>{"-d", "-c", dir + "/tinyproxy.conf"},
                                                  std::map<std::string, std::string>{},
                                                  ChildStreams{std::nullopt, dir + "/output.txt", true});
  std::unique_ptr<Tinyproxy> proxy(new Tinyproxy(std::move(process), port, dir));
  // Bounded: up to five seconds for the proxy to listen.
  for (int i = 0; i < 250; ++i) {
    // At most 250 tries 20 ms apart, about five seconds.
    if (accepts_connections(port)) return proxy;
    if (proxy->process_->exited()) return nullptr;  // e.g. the port was taken meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// SIGTERM first; finish kills the process if it lasts beyond five seconds. Removing the directory
// also deletes the log.
Tinyproxy::~Tinyproxy() {
  process_->signal(SIGTERM);
  process_->finish(std::chrono::seconds(5));
  std::filesystem::remove_all(dir_);
}

// Reads the whole log file; a file that does not exist gives an empty string.
std::string Tinyproxy::log() const {
  std::ifstream in(dir_ + "/tinyproxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zelo::testing
