#pragma once
// Where the subscribe command's lines go.

#include <functional>
#include <string>
#include <string_view>

namespace zelo::cli {

enum class WriteResult {
  Written,      // every line went out
  Lost,         // the output failed: the lines are lost (not reported)
  Interrupted,  // an interrupt came first: the lines not yet written are given up
};

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes whole lines (one or more, each ending in a line feed), waiting for the
  // output as long as it takes unless an interrupt comes.
  virtual WriteResult write_lines(std::string_view lines) = 0;
  // After an interrupt: the rest of a line cut short, then `lines`, as far as the
  // output takes them at once; never waits, and what does not fit is lost.
  virtual void write_last(std::string_view lines) = 0;
};

// What ends a wait for the output: an interrupt is `pending()`, and `fd` turns
// readable when one comes; `pending_when_readable()` then tells it from a stale
// readiness, which it clears.
struct Interrupt {
  int fd = -1;
  std::function<bool()> pending = [] { return false; };
  std::function<bool()> pending_when_readable = [] { return false; };
};

// Writes straight to a file descriptor, so the lines reach the reader as soon as they
// are handed over; one write() per call while the output keeps up. Waiting for a
// full output watches the interrupt too. A pipe or terminal is written through a
// non-blocking description of its own (opened again through /proc), a socket with
// non-blocking sends; where neither works, each write waits in poll() first and
// writes at most PIPE_BUF bytes, which a pipe then takes without blocking.
class FdLineWriter final : public LineWriter {
 public:
  FdLineWriter(int fd, Interrupt interrupt);
  ~FdLineWriter() override;
  FdLineWriter(const FdLineWriter&) = delete;
  FdLineWriter& operator=(const FdLineWriter&) = delete;

  WriteResult write_lines(std::string_view lines) override;
  void write_last(std::string_view lines) override;

  // Later writes by anyone to `fd` (the front end's closing null) do not wait either:
  // the writer's own non-blocking description takes the place of `fd`, or a socket is
  // made non-blocking. Call only when the process is about to end.
  void stop_waiting_on_output();

 private:
  enum class Ready { Writable, Interrupted, Failed };
  ssize_t write_once(std::string_view text) const;
  Ready wait_writable(int timeout_ms) const;

  int fd_;
  Interrupt interrupt_;
  int own_fd_ = -1;        // this writer's non-blocking description of fd_'s file, or -1
  bool socket_ = false;    // written with MSG_DONTWAIT
  bool poll_first_ = false;  // a blocking description: wait for room, then write a little
  std::string unfinished_;   // the rest of a line cut short by an interrupt
};

// A write to a pipe whose reader has gone then fails with EPIPE instead of ending
// the process. Stays in effect for the rest of the process.
void ignore_broken_pipe();

}  // namespace zelo::cli
