#include "sim_server.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelo::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

struct Answer {
  long status = 0;
  std::string body;
  std::string error;
};

Answer http_request(const std::string& url, std::string_view method, std::string_view body) {
  Answer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {0, "", "curl_easy_init failed"};
  const std::string method_text(method);
  const std::string body_text(body);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_text.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) {
    answer.error = curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace

const char* sim_path() { return ZELO_SIM_BINARY; }

SimServer::SimServer(std::vector<std::string> args) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("pipe2 failed");
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(sim_path())};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const auto start = Clock::now();
  const int rc = ::posix_spawn(&pid_, sim_path(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out_fd_);
    ::close(err_fd_);
    throw std::runtime_error(std::string("cannot start zelo-sim: ") + std::strerror(rc));
  }

  auto announced = [this] {
    const std::size_t key = out_.find("ZELO_API_KEY=");
    return key != std::string::npos && out_.find('\n', key) != std::string::npos;
  };
  const auto deadline = start + 10s;
  while (!announced() && Clock::now() < deadline && collect(10ms)) {
  }
  startup_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (!announced()) {
    kill_child();
    throw std::runtime_error("zelo-sim did not announce itself; output: " + out_ + " error output: " + err_);
  }
  for (const std::string& line : lines_of(out_)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* name : {"ZELO_BASE_URL", "ZELO_MQ_URL", "ZELO_API_KEY"}) {
    if (!env_.contains(name)) {
      kill_child();
      throw std::runtime_error(std::string("zelo-sim did not announce ") + name);
    }
  }
  out_.clear();
}

SimServer::~SimServer() { kill_child(); }

void SimServer::kill_child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool SimServer::collect(std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{pollfd{out_fd_, POLLIN, 0}, pollfd{err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  if (ready <= 0) return true;
  auto drain = [](int& fd, short revents, std::string& sink) {
    if (fd < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      sink.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  };
  drain(out_fd_, fds[0].revents, out_);
  drain(err_fd_, fds[1].revents, err_);
  return out_fd_ >= 0 || err_fd_ >= 0;
}

json::Value SimServer::admin(std::string_view method, std::string_view path, std::string_view body) {
  const Answer answer = http_request(base_url() + std::string(path), method, body);
  if (!answer.error.empty() || answer.status != 200) {
    ADD_FAILURE() << method << " " << path << ": " << answer.status << " " << answer.error << answer.body;
    return nullptr;
  }
  auto value = json::parse(answer.body);
  if (!value) {
    ADD_FAILURE() << method << " " << path << " answered no JSON: " << answer.body;
    return nullptr;
  }
  return std::move(*value);
}

std::vector<json::Value> SimServer::requests_to(std::string_view method, std::string_view path) {
  std::vector<json::Value> matching;
  const json::Value recorded = admin("GET", "/_sim/requests");
  if (!recorded.is_array()) return matching;
  for (const json::Value& request : recorded) {
    if (request.value("method", "") == method && request.value("path", "") == path) matching.push_back(request);
  }
  return matching;
}

bool SimServer::wait_for_status(std::string_view name, std::uint64_t at_least, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const json::Value status = admin("GET", "/_sim/status");
    const auto member = status.is_object() ? status.find(name) : status.end();
    if (member != status.end() && member->is_number_unsigned() && member->get<std::uint64_t>() >= at_least) return true;
    if (Clock::now() >= deadline || ::testing::Test::HasFailure()) return false;
    std::this_thread::sleep_for(20ms);
  }
}

SimServer::Stopped SimServer::stop(int signal, std::chrono::milliseconds timeout) {
  Stopped stopped;
  if (pid_ <= 0) return stopped;
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  ::kill(pid_, signal);
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if ((done < 0 && errno != EINTR) || Clock::now() >= deadline) {
      stopped.out = out_;
      stopped.err = err_;
      kill_child();
      return stopped;
    }
    if (!collect(5ms)) std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
  stopped.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // The pipes close with the process; take what is left in them.
  while (Clock::now() < deadline && collect(10ms)) {
  }
  stopped.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  stopped.out = out_;
  stopped.err = err_;
  kill_child();
  return stopped;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

}  // namespace zelo::e2e
