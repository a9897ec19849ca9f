/*
 * Runs jobs from one shared queue on worker threads, each making its own platform the first time
 * it takes a job. Every queue change and every in_flight_ update happens under mutex_, and ready_
 * wakes workers on a new job or on abandon. A job's completion, or a completion that calls its
 * failure handler with the exception text, is passed to post_ unless the pool was abandoned
 * meanwhile. UnavailablePlatform lets a job that met a factory failure still run and report
 * through its normal path.
 */
#include "request_pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace zelo::mqtt {
namespace {

// Stands in for a platform that could not be made.
class UnavailablePlatform final : public Platform {
 public:
  explicit UnavailablePlatform(Error error) : error_(std::move(error)) {}
  Result<json::Value> devices(const std::optional<std::string>&) override { return std::unexpected(error_); }
  Result<json::Value> rooms(const std::string&) override { return std::unexpected(error_); }
  Result<json::Value> device_detail(const std::string&) override { return std::unexpected(error_); }
  Result<json::Value> model(const std::string&) override { return std::unexpected(error_); }
  Result<json::Value> control(const std::string&, const json::Value&) override { return std::unexpected(error_); }
  Result<std::string> snapshot(const std::string&) override { return std::unexpected(error_); }

 private:
  Error error_;
};

}  // namespace

RequestPool::RequestPool(std::size_t threads, PlatformFactory make_platform, Post post)
    : make_platform_(std::move(make_platform)), post_(std::move(post)) {
  try {
    // If starting the nth thread throws, the threads already started are stopped and joined before
    // the exception leaves, since a std::thread destroyed while joinable ends the program.
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    abandon();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

RequestPool::~RequestPool() {
  abandon();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void RequestPool::submit(Work work, Failed failed) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) return;
    jobs_.push_back({std::move(work), std::move(failed)});
    ++in_flight_;
  }
  ready_.notify_one();
}

void RequestPool::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    // Only queued jobs are subtracted; running ones decrement in_flight_ themselves when they
    // finish.
    in_flight_ -= jobs_.size();
    jobs_.clear();
  }
  ready_.notify_all();
}

void RequestPool::work() {
  std::unique_ptr<Platform> platform;
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return abandoned_ || !jobs_.empty(); });
    if (abandoned_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();

    Completion done;
    try {
      // The platform stays null after a factory failure, so the next job on this thread calls the
      // factory again.
      if (!platform) {
        auto made = make_platform_();
        if (made) {
          platform = std::move(*made);
        } else {
          UnavailablePlatform unavailable(made.error());
          // The job still runs, and each of its requests returns the factory's error.
          done = job.work(unavailable);
        }
      }
      if (platform) done = job.work(*platform);
    } catch (const std::exception& e) {
      done = [failed = std::move(job.failed), what = std::string(e.what())] { failed(what); };
    } catch (...) {
      done = [failed = std::move(job.failed)] { failed("unknown exception"); };
    }
    // Destroys the job's captured state before the lock is taken again, so its destructors never
    // run while holding mutex_.
    job = {};  // what it holds goes outside the lock

    lock.lock();
    --in_flight_;
    // After abandon no outcome is posted; the completion is dropped with this thread.
    if (abandoned_) return;
    // A job that returns an empty completion posts nothing.
    if (done) {
      // Posting may itself fail (out of memory): the loop would never hear of the job and
      // its device would wait for good, so the program ends instead.
      try {
        post_(std::move(done));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zelo-mqtt: cannot hand a request's outcome to the loop: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }
}

}  // namespace zelo::mqtt
