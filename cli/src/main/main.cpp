/*
 * Makes sure the standard descriptors are open, and sends the output of any stream that was closed
 * to a ClosedStream. It hands the arguments after the program name to run and ends the process
 * with run's exit code.
 */
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "main/run.hpp"
#include "zelo/common/process_exit.hpp"
#include "zelo/common/standard_descriptors.hpp"

int main(int argc, char** argv) {
  const zelo::ClosedStandardStreams closed = zelo::open_standard_descriptors();
  try {
    zelo::ClosedStream closed_out, closed_err;
    std::ostream& out = closed.out ? closed_out : std::cout;
    std::ostream& err = closed.err ? closed_err : std::cerr;
    // When argc is 0 there is no program name to skip, so the range starts at argv and is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    zelo::cli::RealSleeper sleeper;
    zelo::end_process(zelo::cli::run(args, zelo::process_environment(), {out, err}, sleeper));
  } catch (const std::bad_alloc&) {
    // Before a command line could be taken in: the message alone.
    std::fputs("Error: Out of memory.\n", stderr);
    zelo::end_process(1);
  }
}
