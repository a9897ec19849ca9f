/*
 * Fills closed standard descriptors with /dev/null, checking 0, 1 and 2 in turn, and gives a
 * stream buffer whose writes fail the way a closed descriptor's would.
 */
#include "zelo/common/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelo {

namespace {

// Takes the lowest free descriptor, which is `fd` when the ones below are open.
bool reopen_if_closed(int fd) {
  // Only EBADF from F_GETFD means closed; an open descriptor, or any other error, counts as open
  // and is left alone.
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
  return true;
}

}  // namespace

ClosedStandardStreams open_standard_descriptors() {
  // Standard input is repaired too, but its closure is not reported.
  reopen_if_closed(STDIN_FILENO);
  ClosedStandardStreams closed;
  closed.out = reopen_if_closed(STDOUT_FILENO);
  closed.err = reopen_if_closed(STDERR_FILENO);
  return closed;
}

ClosedStream::Buffer::int_type ClosedStream::Buffer::overflow(int_type) {
  errno = EBADF;
  return traits_type::eof();
}

std::streamsize ClosedStream::Buffer::xsputn(const char_type*, std::streamsize) {
  errno = EBADF;
  return 0;
}

}  // namespace zelo
