/*
 * _Exit flushes nothing, so the non-sanitizer path flushes every C++ standard stream and all C
 * stdio buffers itself first.
 */
#include "main/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

namespace zelo::cli {

void end_process(int code) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::exit(code);
#else
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(code);
#endif
}

}  // namespace zelo::cli
