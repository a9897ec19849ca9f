#pragma once
// The platform requests of commands, off the bridge's loop: one queue per device on a
// small pool of threads. A device's jobs run one at a time in the order they came;
// jobs of different devices run side by side, so a device whose request waits (a long
// retry-after) holds up only its own queue. Each thread has a platform of its own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform.hpp"

namespace zelo::mqtt {

inline constexpr std::size_t kCommandThreads = 4;

class CommandQueues {
 public:
  using Job = std::function<void(Platform& platform)>;
  // Called on a thread before its first job (and again after a failure); a failure
  // is handed to that job as a platform whose every request fails with it.
  using PlatformFactory = std::function<Result<std::unique_ptr<Platform>>()>;

  CommandQueues(std::size_t threads, PlatformFactory make_platform);
  ~CommandQueues();
  CommandQueues(const CommandQueues&) = delete;
  CommandQueues& operator=(const CommandQueues&) = delete;

  // Queues `job` behind the device's earlier jobs. Any thread; ignored after close().
  void submit(const std::string& device_id, Job job);
  // Drops the jobs not started and refuses new ones; returns at once.
  void close();
  // Closes, then waits for the jobs under way.
  void stop();

 private:
  void work();

  PlatformFactory make_platform_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, std::deque<Job>> queued_;  // by device, jobs not started
  std::set<std::string> running_;                  // devices with a job under way
  std::deque<std::string> turns_;                  // devices whose next job may start
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelo::mqtt
