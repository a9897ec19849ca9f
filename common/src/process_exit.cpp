/*
 * Ends the process with std::exit under sanitizers; otherwise it flushes every stream by hand and
 * then calls std::_Exit.
 */
#include "zelo/common/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "zelo/common/sanitizers.hpp"

namespace zelo {

void end_process(int code) {
#if ZELO_SANITIZED
  std::exit(code);
#else
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(code);
#endif
}

}  // namespace zelo
