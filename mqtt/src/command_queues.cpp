#include "command_queues.hpp"

#include <utility>

namespace zelo::mqtt {
namespace {

// Stands in for a platform that could not be made.
class UnavailablePlatform final : public Platform {
 public:
  explicit UnavailablePlatform(Error error) : error_(std::move(error)) {}
  Result<json::Value> devices(const std::optional<std::string>&) override { return std::unexpected(error_); }
  Result<json::Value> device_detail(const std::string&) override { return std::unexpected(error_); }
  Result<json::Value> model(const std::string&) override { return std::unexpected(error_); }
  Result<json::Value> control(const std::string&, const json::Value&) override { return std::unexpected(error_); }

 private:
  Error error_;
};

}  // namespace

CommandQueues::CommandQueues(std::size_t threads, PlatformFactory make_platform)
    : make_platform_(std::move(make_platform)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

CommandQueues::~CommandQueues() { stop(); }

void CommandQueues::submit(const std::string& device_id, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    std::deque<Job>& queue = queued_[device_id];
    queue.push_back(std::move(job));
    // A device takes a turn when its first job arrives and nothing of it runs.
    if (queue.size() > 1 || running_.contains(device_id)) return;
    turns_.push_back(device_id);
  }
  ready_.notify_one();
}

void CommandQueues::close() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queued_.clear();
    turns_.clear();
  }
  ready_.notify_all();
}

void CommandQueues::stop() {
  close();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void CommandQueues::work() {
  std::unique_ptr<Platform> platform;
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (stopping_) return;
    std::string device = std::move(turns_.front());
    turns_.pop_front();
    auto queue = queued_.find(device);
    Job job = std::move(queue->second.front());
    queue->second.pop_front();
    if (queue->second.empty()) queued_.erase(queue);
    running_.insert(device);
    lock.unlock();

    if (!platform) {
      auto made = make_platform_();
      if (made) {
        platform = std::move(*made);
      } else {
        UnavailablePlatform unavailable(made.error());
        job(unavailable);
      }
    }
    if (platform) job(*platform);
    job = nullptr;  // what it holds goes outside the lock

    lock.lock();
    running_.erase(device);
    if (queued_.contains(device)) {
      turns_.push_back(std::move(device));
      ready_.notify_one();
    }
  }
}

}  // namespace zelo::mqtt
