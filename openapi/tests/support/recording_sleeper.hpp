#pragma once

#include <chrono>
#include <vector>

#include "zelo/openapi/sleeper.hpp"

namespace zelo::testing {}  // the shared helpers, wherever they are included

namespace zelo::openapi::testing {

using namespace zelo::testing;

// Records the waits asked for and returns at once.
class RecordingSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds duration) override { waits.push_back(duration); }
  std::vector<std::chrono::milliseconds> waits;
};

}  // namespace zelo::openapi::testing
