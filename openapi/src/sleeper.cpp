/*
 * Blocks the calling thread for the requested duration.
 */
#include "zelo/openapi/sleeper.hpp"

#include <thread>

namespace zelo::openapi {

void RealSleeper::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace zelo::openapi
