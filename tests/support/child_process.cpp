/*
 * Starts a child with posix_spawn, connected through pipes or a file, and runs a poll loop (pump)
 * that feeds pending standard input and collects standard output and standard error into result_.
 * wait_until, wait_for_output and finish all drive that loop with different stop conditions.
 * finish then reaps the child with waitpid, killing it at the deadline, and turns the wait status
 * into an exit code. A child still unreaped when the object dies is killed and reaped in the
 * destructor, so no test leaves a process behind.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// The environment of this process, scanned by add_inherited.
extern char** environ;

namespace zelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Idempotent: the -1 it leaves behind makes poll skip the descriptor and later closes do nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// PATH and the sanitizer settings pass through, so instrumented builds behave alike.
void add_inherited(std::map<std::string, std::string>& env) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = text.substr(0, eq);
    // try_emplace keeps a value the caller already put in env.
    if (name == "PATH" || name.ends_with("SAN_OPTIONS")) env.try_emplace(std::string(name), std::string(text.substr(eq + 1)));
  }
}

void make_pipe(int& read_end, int& write_end) {
  int fds[2];
  // O_CLOEXEC keeps these ends out of other children; a child gets its end only through dup2,
  // which clears the flag on the copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  read_end = fds[0];
  write_end = fds[1];
}

}  // namespace

RunningProgram::RunningProgram(const std::string& path, std::vector<std::string> args,
                               std::map<std::string, std::string> env, ChildStreams streams)
    : pending_(streams.stdin_text.value_or("")) {
  const std::optional<std::string>& stdout_file = streams.stdout_file;
  // A child that exits before reading its input must not take the test down with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  add_inherited(env);
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);

  std::vector<char*> argv;
  // posix_spawn wants char* entries; args and env_texts live until the spawn returns.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  int child_in = -1, child_out = -1, child_err = -1;
  // The child reads child_in; this process writes the other end, stdin_.
  make_pipe(child_in, stdin_);
  if (!stdout_file) make_pipe(stdout_, child_out);
  if (!streams.merge_stderr) make_pipe(stderr_, child_err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_in, 0);
  if (stdout_file) {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, child_out, 1);
  }
  if (streams.merge_stderr) {
    // The file actions run in order, so descriptor 2 becomes a copy of whatever descriptor 1 was
    // just made into.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, child_err, 2);
  }
  // This process ignores SIGPIPE; the child starts with the default, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  start_ = Clock::now();
  int rc = ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends must be closed here, or reads would never see end of file after the child
  // exits.
  close_fd(child_in);
  close_fd(child_out);
  close_fd(child_err);
  if (rc != 0) {
    close_fd(stdin_);
    close_fd(stdout_);
    close_fd(stderr_);
    reaped_ = true;
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  // With nothing to send, the child sees end of input at once. Otherwise writes are non-blocking,
  // so pump never stalls on a full pipe.
  if (pending_.empty()) {
    close_fd(stdin_);
  } else {
    ::fcntl(stdin_, F_SETFL, O_NONBLOCK);
  }
}

RunningProgram::~RunningProgram() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Retries waitpid when interrupted, so the killed child is always reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
}

template <class Done>
void RunningProgram::pump(Clock::time_point deadline, Done done) {
  // Stops when every stream is closed, done() holds or the deadline passes.
  while ((stdout_ >= 0 || stderr_ >= 0 || stdin_ >= 0) && !done()) {
    auto now = Clock::now();
    if (now >= deadline) return;
    std::array<pollfd, 3> fds{};
    fds[0] = {stdout_, POLLIN, 0};
    fds[1] = {stderr_, POLLIN, 0};
    fds[2] = {stdin_, POLLOUT, 0};
    // The +1 keeps a remainder below a millisecond from becoming a zero timeout that spins. The
    // cap of 1000 ms makes the loop recheck done() and the deadline at least once a second.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;

    auto drain = [](int& fd, short revents, std::string& sink) {
      // POLLHUP and POLLERR also lead to a read, which returns 0 or fails and so closes the
      // stream.
      if (fd < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      char chunk[65536];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        sink.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fd);
      }
    };
    drain(stdout_, fds[0].revents, result_.out);
    drain(stderr_, fds[1].revents, result_.err);
    if (stdin_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // Partial writes advance written_, and the next round continues from there.
      ssize_t n = ::write(stdin_, pending_.data() + written_, pending_.size() - written_);
      if (n > 0) written_ += static_cast<std::size_t>(n);
      // Closing after the last byte gives the child end of input; EPIPE from a child that stopped
      // reading also closes the pipe.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written_ == pending_.size()) close_fd(stdin_);
    }
  }
}

bool RunningProgram::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  pump(Clock::now() + timeout, done);
  // Checked again after pump, so the condition counts even if it came true just as the deadline
  // passed.
  return done();
}

bool RunningProgram::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return result_.out.find(text) != std::string::npos; }, timeout);
}

void RunningProgram::close_output() { close_fd(stdout_); }

void RunningProgram::signal(int number) {
  // Once reaped, the pid could belong to another process, so no signal is sent.
  if (!reaped_) ::kill(pid_, number);
}

void RunningProgram::interrupt() { signal(SIGINT); }

bool RunningProgram::exited() {
  if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

ProgramResult RunningProgram::finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // A condition that never holds drains the streams until all are closed or the deadline passes.
  pump(deadline, [] { return false; });
  int& status = status_;
  while (!reaped_) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
    } else if (done < 0 && errno != EINTR) {
      break;
    } else if (Clock::now() >= deadline) {
      // The status that follows is SIGKILL's, so exit_code becomes 128 + 9 = 137.
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    } else {
      ::poll(nullptr, 0, 5);  // the streams are closed; the child is on its way out
    }
  }
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
  result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  // status_ may already hold the status taken by an earlier exited() call.
  if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGINT (2) reports 130.
    result_.exit_code = 128 + WTERMSIG(status);
  }
  return result_;
}

ProgramResult run_executable(const std::string& path, std::vector<std::string> args,
                             std::map<std::string, std::string> env, std::optional<std::string> stdin_text,
                             std::chrono::milliseconds timeout) {
  // Standard output goes to a pipe and standard error is kept separate.
  RunningProgram program(path, std::move(args), std::move(env), ChildStreams{std::move(stdin_text), std::nullopt, false});
  return program.finish(timeout);
}

}  // namespace zelo::testing
