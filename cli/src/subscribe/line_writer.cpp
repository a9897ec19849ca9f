/*
 * Writes whole lines to one descriptor. The constructor picks a mode by file type: a non-blocking
 * description reopened through /proc for pipes and terminals, MSG_DONTWAIT sends for sockets, or
 * poll-then-write of at most PIPE_BUF bytes when reopening fails. write_lines loops over
 * write_once and, on a full output, waits in wait_writable, which also watches the interrupt
 * descriptor. On an interrupt, the tail of a half-written line is kept in unfinished_ for
 * write_last, which sends it ahead of the final lines without waiting.
 */
#include "subscribe/line_writer.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

namespace zelo::cli {

namespace {

// A failing fcntl counts as blocking.
bool is_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

}  // namespace

FdLineWriter::FdLineWriter(int fd, Interrupt interrupt) : fd_(fd), interrupt_(std::move(interrupt)) {
  struct stat st {};
  // Regular files and block devices, a descriptor that is already non-blocking, and a failing
  // fstat all set no mode flag. Writes then go straight to fd_.
  if (::fstat(fd_, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || is_non_blocking(fd_)) return;
  if (S_ISSOCK(st.st_mode)) {
    socket_ = true;
    return;
  }
  // A description of our own: O_NONBLOCK on it changes nothing for others sharing fd_'s.
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  // O_NOCTTY keeps a reopened terminal from becoming the controlling terminal. O_CLOEXEC keeps the
  // descriptor out of child processes.
  own_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own_fd_ < 0) poll_first_ = true;
}

FdLineWriter::~FdLineWriter() {
  if (own_fd_ >= 0) ::close(own_fd_);
}

ssize_t FdLineWriter::write_once(std::string_view text) const {
  // After poll reports room, a blocking pipe takes up to PIPE_BUF bytes without blocking, so the
  // write is cut to that size. write_lines sends the rest on its next turn.
  if (poll_first_) text = text.substr(0, std::min<std::size_t>(text.size(), PIPE_BUF));
  if (socket_) return ::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return ::write(own_fd_ >= 0 ? own_fd_ : fd_, text.data(), text.size());
}

FdLineWriter::Ready FdLineWriter::wait_writable(int timeout_ms) const {
  pollfd fds[2] = {{.fd = own_fd_ >= 0 ? own_fd_ : fd_, .events = POLLOUT, .revents = 0},
                   {.fd = interrupt_.fd, .events = POLLIN, .revents = 0}};
  for (;;) {
    if (interrupt_.pending()) return Ready::Interrupted;
    const int n = ::poll(fds, interrupt_.fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno != EINTR) return Ready::Failed;
    if (n == 0) return Ready::Failed;  // only with a time-out: the output takes nothing now
    if (n > 0 && fds[1].revents != 0 && interrupt_.pending_when_readable()) return Ready::Interrupted;
    // A closed reader or an error shows in the next write.
    if (n > 0 && fds[0].revents != 0) return interrupt_.pending() ? Ready::Interrupted : Ready::Writable;
    // A stale readiness, or a signal: the loop looks at the interrupt again.
  }
}

WriteResult FdLineWriter::write_lines(std::string_view lines) {
  std::size_t done = 0;
  // Example: lines "ab\ncd\n" with done 4 ("ab\nc" written). lines[3] is 'c', the next line feed
  // is at 4, and unfinished_ becomes "d\n". With done 3, the last written byte is a line feed, so
  // nothing is kept.
  auto give_up = [&] {
    if (done > 0 && lines[done - 1] != '\n') {  // a line already begun: its rest goes with the last line
      const std::size_t end = lines.find('\n', done);
      unfinished_ = lines.substr(done, end == std::string_view::npos ? end : end + 1 - done);
    }
    return WriteResult::Interrupted;
  };
  while (done < lines.size()) {
    // A pending interrupt makes the wait return Interrupted at once, so nothing more is written.
    // In poll-first mode, every chunk waits for room first.
    if (poll_first_ || interrupt_.pending()) {
      const Ready ready = wait_writable(-1);
      if (ready == Ready::Interrupted) return give_up();
      if (ready == Ready::Failed) return WriteResult::Lost;
    }
    const ssize_t n = write_once(lines.substr(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;  // the loop looks at the interrupt first
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteResult::Lost;
    // This point is reached on EAGAIN, EWOULDBLOCK or a zero-byte write. The call waits with no
    // time-out for room or the interrupt.
    const Ready ready = wait_writable(-1);
    if (ready == Ready::Interrupted) return give_up();
    if (ready == Ready::Failed) return WriteResult::Lost;
  }
  return WriteResult::Written;
}

void FdLineWriter::write_last(std::string_view lines) {
  // A moved-from string is valid but unspecified. Clearing it ensures a second call cannot resend
  // the tail.
  std::string text = std::move(unfinished_);
  unfinished_.clear();
  text += lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    // In poll-first mode, a zero time-out means that an output with no room right now ends the
    // call.
    if (poll_first_ && wait_writable(0) != Ready::Writable) return;
    const ssize_t n = write_once(rest);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN, a zero-byte write or any error drops the remainder.
      return;
    }
  }
}

void FdLineWriter::stop_waiting_on_output() {
  // dup2 puts the non-blocking description in fd_'s place, so any later writer to fd_ does not
  // block. A socket instead has O_NONBLOCK set on its shared description. In poll-first and plain
  // modes nothing changes.
  if (own_fd_ >= 0) {
    ::dup2(own_fd_, fd_);
  } else if (socket_) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zelo::cli
