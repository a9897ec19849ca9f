/*
 * Tests for FdLineWriter, which writes lines to a descriptor and can be stopped by an Interrupt.
 * TestInterrupt builds that Interrupt from an atomic flag and an eventfd that is signalled after
 * the flag is set. Pipe gives a pipe that can be filled, so a write has to wait, and drained
 * afterwards to see what arrived. The tests cover an interrupt ending a blocked write, a stale
 * eventfd readiness with no flag that must not stop writing, and outputs with no reader or no
 * space, which are reported as Lost.
 */
#include "subscribe/line_writer.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zelo::cli {
namespace {

// An interrupt as the event channel gives it: a flag, and an eventfd written after it.
struct TestInterrupt {
  // Non-blocking, so the read in pending_when_readable returns at once when the counter is already
  // zero.
  TestInterrupt() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~TestInterrupt() { ::close(fd); }
  void raise() {
    // The flag is set before the fd is written, so a waiter woken by the fd always finds the flag
    // set.
    flag = true;
    signal_fd();
  }
  void signal_fd() const {
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  Interrupt interrupt() {
    return {.fd = fd,
            .pending = [this] { return flag.load(); },
            .pending_when_readable = [this] {
              std::uint64_t count = 0;
              // The counter is read only when no interrupt is pending. That clears a stale
              // readiness so the fd stops reporting readable. With the flag set, the fd stays
              // readable for any later wait.
              if (!flag) (void)!::read(fd, &count, sizeof count);
              return flag.load();
            }};
  }
  int fd;
  std::atomic<bool> flag{false};
};

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    ::close(write_end);
  }
  // Fills the pipe through the write end's own (blocking) description.
  void fill() const {
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);
    // Writes 4 KiB blocks until a non-blocking write fails, which leaves the pipe full.
    const std::string block(4096, 'x');
    while (::write(write_end, block.data(), block.size()) > 0) {
    }
    ::fcntl(write_end, F_SETFL, 0);
  }
  std::string drain() const {
    std::string text;
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
    char chunk[65536];
    // Because the read end is non-blocking, the loop stops once the pipe is empty instead of
    // waiting for more data.
    for (ssize_t n; (n = ::read(read_end, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }
  int read_end = -1;
  int write_end = -1;
};

TEST(FdLineWriterTest, AnInterruptEndsAWaitForAFullPipeWhoseReaderNeverReads) {
  Pipe pipe;
  pipe.fill();
  TestInterrupt interrupt;
  FdLineWriter out(pipe.write_end, interrupt.interrupt());
  // Whether it lands before the wait or during it, the wait ends.
  std::thread other([&] { interrupt.raise(); });
  // One line of 1 MiB plus its newline, far more than the already full pipe can accept.
  std::string line(1 << 20, 'a');
  line.push_back('\n');
  EXPECT_EQ(out.write_lines(line), WriteResult::Interrupted);
  other.join();
  // The last line is tried without waiting: the full pipe takes none of it.
  out.write_last("{\"interrupted\":true}\n");
  // The pipe held only 'x' blocks and the last line contains no 'a', so any 'a' found would mean
  // part of the long line got through.
  EXPECT_EQ(pipe.drain().find('a'), std::string::npos);
}

TEST(FdLineWriterTest, AStaleReadinessOfTheInterruptIsClearedAndWritingGoesOn) {
  Pipe pipe;
  TestInterrupt interrupt;
  // The eventfd becomes readable while the flag stays false, which is the stale state the writer
  // must clear and ignore.
  interrupt.signal_fd();  // readable, but no interrupt pending
  FdLineWriter out(pipe.write_end, interrupt.interrupt());
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "{\"n\":" + std::to_string(i) + "}\n";  // more than the pipe holds
  std::string read;
  // The reader drains the pipe while writing goes on, so write_lines has to wait on a full pipe
  // while the stale readiness is present.
  std::thread reader([&] {
    char chunk[4096];
    while (read.size() < lines.size()) {
      ssize_t n = ::read(pipe.read_end, chunk, sizeof chunk);
      if (n <= 0) break;
      read.append(chunk, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(out.write_lines(lines), WriteResult::Written);
  reader.join();
  EXPECT_EQ(read, lines);
}

TEST(FdLineWriterTest, FailedOutputsLoseTheLines) {
  TestInterrupt interrupt;
  {
    Pipe pipe;
    // Lost is expected from the write itself, so the write to a pipe with no reader must come back
    // as a failed call; ignore_broken_pipe is called before the reader end is closed.
    ignore_broken_pipe();
    ::close(pipe.read_end);
    // Set to -1 so the destructor does not close the same descriptor a second time.
    pipe.read_end = -1;
    FdLineWriter out(pipe.write_end, interrupt.interrupt());
    EXPECT_EQ(out.write_lines("{}\n"), WriteResult::Lost) << "no reader";
  }
  // Every write to /dev/full fails with "no space left", so the line cannot be written.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  {
    FdLineWriter out(full, interrupt.interrupt());
    EXPECT_EQ(out.write_lines("{}\n"), WriteResult::Lost);
  }
  ::close(full);
}

}  // namespace
}  // namespace zelo::cli
