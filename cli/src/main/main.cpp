#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "main/process_exit.hpp"
#include "main/run.hpp"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    zelo::cli::RealSleeper sleeper;
    zelo::cli::end_process(zelo::cli::run(args, zelo::process_environment(), {std::cout, std::cerr}, sleeper));
  } catch (const std::bad_alloc&) {
    // Before a command line could be taken in: the message alone.
    std::fputs("Error: Out of memory.\n", stderr);
    zelo::cli::end_process(1);
  }
}
