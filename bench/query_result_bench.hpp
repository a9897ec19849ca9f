#pragma once
// Shared by the benchmarks that time one `zelo-api` query whose reply carries a
// large result: a loopback HTTP service that answers every request with one
// prepared body, and a runner that times a child process from start to exit
// with its peak memory.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "timed_run.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

// Answers each request on 127.0.0.1 with `200 OK` and the body, then closes the
// connection. Stops when destroyed.
class BodyServer {
 public:
  explicit BodyServer(std::string body) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("loopback server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  BodyServer(const BodyServer&) = delete;
  BodyServer& operator=(const BodyServer&) = delete;
  ~BodyServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }

  // Reads the request head (bounded by a few seconds), then sends the response.
  void answer(int fd) const {
    std::string head;
    std::array<char, 4096> buffer{};
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < give_up) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) return;
      head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    std::size_t sent = 0;
    while (sent < response_.size()) {
      const ssize_t n = ::send(fd, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::string response_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

using Run = TimedRun;

// The run with the median wall time, and the median peak, of `runs` runs.
template <class Once>
Run median_of(int runs, Once once) {
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) all.push_back(once());
  Run median = all[all.size() / 2];
  std::ranges::sort(all, {}, &Run::wall);
  median.wall = all[all.size() / 2].wall;
  std::ranges::sort(all, {}, &Run::peak_kib);
  median.peak_kib = all[all.size() / 2].peak_kib;
  median.status = std::ranges::all_of(all, &Run::ok) ? 0 : 1;
  return median;
}

// Runs `zelo-api ARGS` against the service and `jq .result` on the body from a file.
struct Comparison {
  Run ours;
  Run jq;
  bool same_output = false;  // on the first run of each
};

inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline Comparison compare_with_jq(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& body, int runs) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("result-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string body_path = dir / "body.json";
  std::ofstream(body_path, std::ios::binary) << body;

  BodyServer server(body);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<std::string> env{"ZELO_API_KEY=zl-EUbenchkey", "ZELO_BASE_URL=" + server.base_url()};

  Comparison c;
  const Run first_ours = run_timed(argv, with_path(env), dir / "ours.txt");
  const Run first_jq = run_timed({"jq", ".result", body_path}, with_path({}), dir / "jq.txt");
  c.same_output = first_ours.ok() && first_jq.ok() && read_file(dir / "ours.txt") == read_file(dir / "jq.txt");
  c.ours = median_of(runs, [&] { return run_timed(argv, with_path(env), "/dev/null"); });
  c.jq = median_of(runs, [&] { return run_timed({"jq", ".result", body_path}, with_path({}), "/dev/null"); });
  std::filesystem::remove_all(dir);
  return c;
}

inline void report(const char* name, const Run& r) {
  std::printf("  %-10s %8.3f s  peak RSS %8.1f MiB%s\n", name, r.wall, r.peak_mib(), r.ok() ? "" : "  (FAILED)");
}

// The program next to this build's bench directory, unless named.
inline std::string program_path(int argc, char** argv, int index) {
  if (argc > index) return argv[index];
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "cli" / "zelo-api").string();
}

inline std::string envelope(const std::string& result) {
  return R"({"success":true,"t":1718000000000,"result":)" + result + "}";
}

}  // namespace bench
