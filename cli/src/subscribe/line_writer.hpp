#pragma once
// Where the subscribe command's lines go.

#include <string_view>

namespace zelo::cli {

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes whole lines (one or more, each ending in a line feed) in one piece; a
  // failure loses them and is not reported.
  virtual void write_lines(std::string_view lines) = 0;
};

// Writes straight to a file descriptor with one write() (more only when the kernel
// takes part of it), so the lines reach the reader as soon as they are handed over.
class FdLineWriter final : public LineWriter {
 public:
  explicit FdLineWriter(int fd) : fd_(fd) {}
  void write_lines(std::string_view lines) override;

 private:
  int fd_;
};

// A write to a pipe whose reader has gone then fails with EPIPE instead of ending
// the process. Stays in effect for the rest of the process.
void ignore_broken_pipe();

}  // namespace zelo::cli
