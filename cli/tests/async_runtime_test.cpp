// The subscribe command's runtime leaves signals to the main thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "subscribe/async_runtime.hpp"

namespace zelo::cli {
namespace {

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

}  // namespace
}  // namespace zelo::cli
