#pragma once
// Commands waiting for their device's earlier request, on the loop. A device has at
// most one request with the platform at a time, so its commands go out in the order
// they came; behind it wait at most kMaxQueued more, each for at most kExpiry. Past
// either bound a command is refused, never sent late. Plain logic: the caller sends
// the requests and tells the time.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_request.hpp"

namespace zelo::mqtt {

class CommandQueues {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxQueued = 64;
  static constexpr std::chrono::seconds kExpiry{30};

  enum class Admission {
    SendNow,  // nothing of the device is under way: send it, then call done() with its outcome
    Queued,   // it goes out after the device's earlier commands
    Full,     // refused: kMaxQueued already wait
  };

  // Takes `request` (moves from it) only when it is Queued.
  Admission submit(CommandRequest& request, Clock::time_point now);
  // The device's request under way is answered: its next command to send, if any.
  std::optional<CommandRequest> done(const std::string& device_id);
  // Takes out the commands that have waited kExpiry or longer.
  std::vector<CommandRequest> expire(Clock::time_point now);
  // When the oldest waiting command expires; nothing when none waits.
  std::optional<Clock::time_point> next_expiry() const;
  std::size_t waiting() const { return waiting_; }

 private:
  struct Waiting {
    CommandRequest request;
    Clock::time_point arrived;
  };
  struct Device {
    bool busy = false;  // a request is under way
    std::deque<Waiting> queue;
  };
  std::map<std::string, Device> devices_;  // only those with a request under way
  std::size_t waiting_ = 0;
};

}  // namespace zelo::mqtt
