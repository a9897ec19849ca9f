/*
 * Tests the start-up descriptor repair, the closed stream and end_process. The descriptor and exit
 * tests run in a forked child, so that closing descriptors or ending the process leaves the test
 * runner intact; run_child pipes back the child's standard output and its exit status.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "zelo/common/process_exit.hpp"
#include "zelo/common/sanitizers.hpp"
#include "zelo/common/standard_descriptors.hpp"

namespace zelo {
namespace {

struct Child {
  int exit_code = -1;
  std::string out;  // what it wrote to standard output
};

// Runs `body` in a child process whose standard output is a pipe; the child ends
// with what `body` returns, unless `body` ends it first.
Child run_child(const std::function<int()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  // Flushing before the fork stops buffered parent output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // In the child, the pipe's write end becomes standard output, and _exit keeps the runner's
  // inherited exit-time handlers from running.
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::_exit(body());
  }
  ::close(pipe_fds[1]);
  Child child;
  char buffer[256];
  // End of file comes only once the child has ended, which is why the parent closes its own write
  // end first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) child.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  // exit_code stays -1 when the fork or the wait failed, or when the child died by a signal.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) child.exit_code = WEXITSTATUS(status);
  return child;
}

bool is_open_for(int fd, int access) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == access;
}

TEST(StandardDescriptorsTest, OpensWhatWasClosedAndSaysWhichOutputsWere) {
  const std::vector<std::vector<int>> closed_sets = {{}, {0}, {1}, {2}, {1, 2}, {0, 1, 2}, {0, 2}};
  for (const std::vector<int>& closed : closed_sets) {
    bool out_closed = false;
    bool err_closed = false;
    for (int fd : closed) {
      out_closed = out_closed || fd == 1;
      err_closed = err_closed || fd == 2;
    }
    const Child child = run_child([&] {
      for (int fd : closed) ::close(fd);
      const ClosedStandardStreams found = open_standard_descriptors();
      int failures = 0;
      if (found.out != out_closed) failures |= 1;
      if (found.err != err_closed) failures |= 2;
      for (int fd : closed) {
        // Standard input must come back read-only, and the outputs write-only.
        if (!is_open_for(fd, fd == 0 ? O_RDONLY : O_WRONLY)) failures |= 4;
      }
      // The next file opened takes a descriptor above them.
      const int next = ::open("/dev/null", O_RDONLY);
      if (next <= 2) failures |= 8;
      return failures;
    });
    std::string what;
    for (int fd : closed) what += std::to_string(fd) + " ";
    EXPECT_EQ(child.exit_code, 0) << "closed: " << what << "(1 out, 2 err: wrong answer; 4 not reopened; 8 reused)";
  }
}

TEST(StandardDescriptorsTest, AClosedStreamFailsEveryWriteWithEbadf) {
  ClosedStream stream;
  errno = 0;
  // The eof from overflow, or the short count from xsputn, sets badbit.
  stream << "text" << 42;
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(errno, EBADF);
  // clear() resets badbit, so put() is checked on its own.
  stream.clear();
  errno = 0;
  stream.put('x');
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(errno, EBADF);
}

// Output still buffered is written; exit-time handlers run only where the sanitizers
// need the normal exit.
TEST(EndProcessTest, FlushesTheStreamsAndEndsWithTheCode) {
  const Child child = run_child([]() -> int {
    // The handler writes straight to descriptor 1, so its mark shows whether or not stdio is
    // flushed afterwards.
    std::atexit([] { (void)!::write(STDOUT_FILENO, "[atexit]", 8); });
    std::cout << "cout ";
    std::printf("stdio ");
    // end_process never returns, so the lambda needs no return statement.
    end_process(7);
  });
  EXPECT_EQ(child.exit_code, 7);
  EXPECT_NE(child.out.find("cout stdio "), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find("[atexit]") != std::string::npos, ZELO_SANITIZED == 1) << child.out;
}

}  // namespace
}  // namespace zelo
