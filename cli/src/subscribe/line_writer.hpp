#pragma once
// Where the subscribe command's lines go.

#include <string_view>

namespace zelo::cli {

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes one whole line in one piece; a failure loses the line and is not reported.
  virtual void write_line(std::string_view line) = 0;
};

// Writes each line straight to a file descriptor with one write() (more only when
// the kernel takes part of it), so every line reaches the reader at its line feed.
class FdLineWriter final : public LineWriter {
 public:
  explicit FdLineWriter(int fd) : fd_(fd) {}
  void write_line(std::string_view line) override;

 private:
  int fd_;
};

// A write to a pipe whose reader has gone then fails with EPIPE instead of ending
// the process. Stays in effect for the rest of the process.
void ignore_broken_pipe();

}  // namespace zelo::cli
