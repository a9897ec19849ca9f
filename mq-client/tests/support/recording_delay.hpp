#pragma once
// A reconnect delay that records each wait and returns at once, with an optional hook
// that runs during the wait (e.g. to stop the client).

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.hpp"

namespace zelo::mq::testing {

class RecordingDelay final : public ReconnectDelay {
 public:
  explicit RecordingDelay(std::function<void()> during_wait = {}) : during_wait_(std::move(during_wait)) {}

  boost::asio::awaitable<void> wait(std::chrono::milliseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(duration);
    }
    if (during_wait_) during_wait_();
    // Let other work run, as a real timer would.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }

  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::function<void()> during_wait_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace zelo::mq::testing
