#pragma once
// Standard input, output and error as the process found them.

#include <ostream>
#include <streambuf>

namespace zelo {

struct ClosedStandardStreams {
  bool out = false;  // descriptor 1 was closed
  bool err = false;  // descriptor 2 was closed
};

// Opens /dev/null onto each of descriptors 0 to 2 that is closed, so that no file the
// process opens later (a socket, libcurl's wake-up pair) takes its place and receives
// what was meant for it; says which of 1 and 2 were closed. Call first thing.
ClosedStandardStreams open_standard_descriptors();

// A stream for a closed descriptor: every write fails with EBADF, as it would have.
class ClosedStream final : public std::ostream {
 public:
  ClosedStream() : std::ostream(&buffer_) {}

 private:
  class Buffer final : public std::streambuf {
   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
  };
  Buffer buffer_;
};

}  // namespace zelo
