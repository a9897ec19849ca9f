#pragma once
// Every wait of the client (retry back-off, capture polling) goes through a Sleeper,
// so tests can record the waits instead of taking them.

#include <chrono>

namespace zelo::openapi {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace zelo::openapi
