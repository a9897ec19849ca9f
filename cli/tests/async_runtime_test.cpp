// The subscribe command's runtime: signals stay with the main thread, an exception out
// of a handler ends the worker without ending the process, and an abandoned runtime
// leaves its io_context's end to the process.
#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <new>
#include <thread>

#include "subscribe/async_runtime.hpp"

namespace zelo::cli {
namespace {

using namespace std::chrono_literals;

bool blocks(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// Asio starts its resolver's thread from the worker; a thread started there stands in
// for it.
TEST(AsyncRuntimeTest, TheWorkerAndTheThreadsItStartsBlockEverySignalAndTheCallerKeepsItsMask) {
  ASSERT_FALSE(blocks(SIGINT));
  std::promise<std::pair<bool, bool>> seen;  // outlives the runtime and its handlers
  auto runtime = AsyncRuntime::start();
  ASSERT_TRUE(runtime);
  EXPECT_FALSE(blocks(SIGINT)) << "the caller's mask is put back";

  boost::asio::post((*runtime)->context(), [&seen] {
    const bool worker = blocks(SIGINT) && blocks(SIGTERM) && blocks(SIGHUP);
    bool started = false;
    std::thread([&started] { started = blocks(SIGINT) && blocks(SIGTERM); }).join();
    seen.set_value({worker, started});
  });
  std::future<std::pair<bool, bool>> result = seen.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [worker, started] = result.get();
  EXPECT_TRUE(worker);
  EXPECT_TRUE(started);
}

// A handler that throws stands in for an operation that runs out of memory as a
// coroutine starts it, which Asio lets out of run().
TEST(AsyncRuntimeTest, AnExceptionOutOfAHandlerIsKeptAndRunsTheFailureHookOnTheWorker) {
  auto runtime = AsyncRuntime::start();
  ASSERT_TRUE(runtime);
  std::promise<std::thread::id> hooked;
  (*runtime)->when_failed([&hooked] { hooked.set_value(std::this_thread::get_id()); });
  EXPECT_EQ((*runtime)->failure(), nullptr);

  boost::asio::post((*runtime)->context(), [] { throw std::bad_alloc(); });
  std::future<std::thread::id> hook_thread = hooked.get_future();
  ASSERT_EQ(hook_thread.wait_for(20s), std::future_status::ready);
  EXPECT_NE(hook_thread.get(), std::this_thread::get_id()) << "on the worker";
  ASSERT_NE((*runtime)->failure(), nullptr);
  EXPECT_THROW(std::rethrow_exception((*runtime)->failure()), std::bad_alloc);

  bool late = false;
  (*runtime)->when_failed([&late] { late = true; });
  EXPECT_TRUE(late) << "a hook set after the failure runs at once";
  (*runtime)->shutdown();  // the ended worker is joined
}

// Stands in for Asio's resolver service, whose shutdown (when its io_context is
// destroyed) joins a thread that may be inside a slow name resolution.
class SlowToShutDown final : public boost::asio::execution_context::service {
 public:
  using key_type = SlowToShutDown;
  static inline boost::asio::execution_context::id id;
  SlowToShutDown(boost::asio::execution_context& context, std::shared_future<void> released, std::atomic<bool>& shut_down)
      : service(context), released_(std::move(released)), shut_down_(shut_down) {}
  void shutdown() override {
    shut_down_ = true;
    released_.wait();
  }

 private:
  std::shared_future<void> released_;
  std::atomic<bool>& shut_down_;
};

TEST(AsyncRuntimeTest, AbandoningARuntimeJoinsItsWorkerButDoesNotWaitForItsContextsEnd) {
  auto runtime = AsyncRuntime::start();
  ASSERT_TRUE(runtime);
  std::promise<void> release;
  std::atomic<bool> shut_down{false};
  boost::asio::make_service<SlowToShutDown>((*runtime)->context(), release.get_future().share(), shut_down);
  std::promise<void> ran;
  boost::asio::post((*runtime)->context(), [&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);

  std::future<void> abandoning =
      std::async(std::launch::async, [r = std::move(*runtime)] mutable { AsyncRuntime::abandon(std::move(r)); });
  const bool prompt = abandoning.wait_for(20s) == std::future_status::ready;
  release.set_value();  // lets a wrongly destroyed context finish, so the test ends
  abandoning.wait();
  EXPECT_TRUE(prompt);
  EXPECT_FALSE(shut_down) << "the io_context was destroyed";
}

}  // namespace
}  // namespace zelo::cli
