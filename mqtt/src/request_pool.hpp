#pragma once
// Platform requests off the bridge's loop: a fixed set of threads, each with a platform
// of its own, takes jobs in the order they came. A job runs its blocking requests and
// returns what the loop is to do with the outcome; that completion is handed to `post`,
// which runs it on the loop. The loop keeps each device's order itself, by giving the
// pool at most one job of a device at a time.
//
// Nothing a job throws ends a thread: the job's failure handler gets the text instead,
// on the loop. At the end of the program, jobs still waiting on the network are
// abandoned (the process ends without waiting for them).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.hpp"

namespace zelo::mqtt {

inline constexpr std::size_t kRequestThreads = 4;

class RequestPool {
 public:
  using Completion = std::function<void()>;
  using Work = std::function<Completion(Platform& platform)>;
  using Failed = std::function<void(const std::string& what)>;
  // Called on a thread before its first job (and again after a failure); a failure
  // is handed to that job as a platform whose every request fails with it.
  using PlatformFactory = std::function<Result<std::unique_ptr<Platform>>()>;
  using Post = std::function<void(Completion)>;

  // Throws std::system_error when a thread cannot be started.
  RequestPool(std::size_t threads, PlatformFactory make_platform, Post post);
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Queues a job. Its completion, or `failed` when it threw, is posted once it ran.
  // Ignored once abandoned.
  void submit(Work work, Failed failed);
  // Jobs queued or running.
  std::size_t in_flight() const { return in_flight_.load(); }
  // No further job starts and nothing more is posted; returns at once. Threads inside a
  // request stay there until the process ends.
  void abandon();

 private:
  struct Job {
    Work work;
    Failed failed;
  };
  void work();

  PlatformFactory make_platform_;
  Post post_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool abandoned_ = false;
  std::atomic<std::size_t> in_flight_{0};
  std::vector<std::thread> threads_;
};

}  // namespace zelo::mqtt
