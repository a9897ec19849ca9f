// The whole path of a reply: a loopback server answers every connection with the
// input's bytes (a head, perhaps a redirect, a body), libcurl reads them through the
// program's transport and callbacks, and the reply is judged as a command would judge
// it. The server is also the proxy of every scheme, so a redirect anywhere comes back
// to it and nothing leaves the machine. No reply may crash, hang past the time limits,
// or come out as a success with an error status.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zelo/openapi/curl_transport.hpp"
#include "zelo/openapi/response.hpp"
#include "zelo/openapi/retry.hpp"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Answers each connection, after its request head, with the current reply, then
// closes it.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();  // lives as long as the fuzzing process
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      timeval limit{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string head;
      char chunk[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(connection, SHUT_WR);
      while (recv(connection, chunk, sizeof chunk, 0) > 0) {
      }
      close(connection);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

ReplyServer& server() {
  static ReplyServer* instance = new ReplyServer();  // never destroyed: its thread runs on
  return *instance;
}

zelo::openapi::CurlTransport& transport() {
  static std::unique_ptr<zelo::openapi::CurlTransport> instance = [] {
    zelo::openapi::CurlSettings settings;
    settings.authorization = "Bearer zl-AYfuzz";
    settings.user_agent = "zelo-api/fuzz";
    settings.limits = {500ms, 500ms};
    settings.proxies = {server().url(), server().url(), std::nullopt};
    auto made = zelo::openapi::CurlTransport::create(std::move(settings));
    if (!made) fail("no transport");
    return std::move(*made);
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  server().set_reply(std::string(reinterpret_cast<const char*>(data), size));
  const zelo::openapi::HttpRequest request{zelo::openapi::HttpRequest::Method::get, server().url() + "/v1.0/homes", {}};
  const auto started = std::chrono::steady_clock::now();
  auto outcome = transport().send(request, [](int) { return true; });
  if (std::chrono::steady_clock::now() - started > 5s) fail("the exchange outlived its time limits");
  if (!outcome) {
    if (zelo::openapi::map_transport_error(outcome.error()).message().empty()) fail("a failure without text");
    return 0;
  }
  (void)zelo::openapi::retry_delay(outcome->retry_after, 0);
  auto judged = zelo::openapi::handle_response(*outcome);
  const int status = outcome->status;
  if (judged && (status == 429 || (status >= 400 && status <= 599))) fail("an error status judged a success");
  if (!judged && judged.error().message().empty()) fail("an error without text");
  return 0;
}
