#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "main/process_exit.hpp"
#include "main/run.hpp"
#include "main/standard_descriptors.hpp"

int main(int argc, char** argv) {
  const zelo::cli::ClosedStandardStreams closed = zelo::cli::open_standard_descriptors();
  try {
    zelo::cli::ClosedStream closed_out, closed_err;
    std::ostream& out = closed.out ? closed_out : std::cout;
    std::ostream& err = closed.err ? closed_err : std::cerr;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    zelo::cli::RealSleeper sleeper;
    zelo::cli::end_process(zelo::cli::run(args, zelo::process_environment(), {out, err}, sleeper));
  } catch (const std::bad_alloc&) {
    // Before a command line could be taken in: the message alone.
    std::fputs("Error: Out of memory.\n", stderr);
    zelo::cli::end_process(1);
  }
}
