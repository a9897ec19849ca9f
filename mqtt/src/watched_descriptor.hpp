#pragma once
// A duplicate of a descriptor someone else owns (libmosquitto's socket, the event
// channel's eventfd), watched for readiness on the loop. The duplicate is released from
// the reactor before it is closed: closing it alone would leave its epoll registration
// in place for as long as the original stays open, and its events would reach a
// reactor slot that has been reused.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace zelo::mqtt {

class WatchedDescriptor {
 public:
  // Throws std::system_error when the descriptor cannot be duplicated.
  WatchedDescriptor(boost::asio::io_context& io, int fd) : stream_(io, duplicate(fd)) {}
  ~WatchedDescriptor() { ::close(stream_.release()); }
  WatchedDescriptor(const WatchedDescriptor&) = delete;
  WatchedDescriptor& operator=(const WatchedDescriptor&) = delete;

  boost::asio::posix::stream_descriptor& stream() { return stream_; }
  int native_handle() { return stream_.native_handle(); }

 private:
  static int duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw std::system_error(errno, std::generic_category(), "cannot watch a descriptor");
    return copy;
  }
  boost::asio::posix::stream_descriptor stream_;
};

}  // namespace zelo::mqtt
