/*
 * Blocks the calling thread for the given duration.
 */
#include "api/sleeper.hpp"

#include <thread>

namespace zelo::cli {

void RealSleeper::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace zelo::cli
