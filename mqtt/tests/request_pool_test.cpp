// The platform request pool: jobs run off the caller's thread with a platform of each
// thread's own, their completions are posted back, and nothing a job throws ends a thread.

#include "request_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>

#include "fakes.hpp"
#include "sample_account.hpp"

namespace zelo::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::PlatformView;

constexpr auto kBound = 10s;  // no wait here should come near it

// Plays the loop: takes what the pool posts.
struct Loop {
  std::mutex mutex;
  std::condition_variable posted;
  std::vector<RequestPool::Completion> completions;

  // The pool's post callback: it queues a completion under the mutex and wakes run(). It captures
  // this, so the Loop must outlive any pool given it.
  RequestPool::Post post() {
    return [this](RequestPool::Completion c) {
      {
        std::lock_guard lock(mutex);
        completions.push_back(std::move(c));
      }
      posted.notify_all();
    };
  }
  // Runs the completions once `count` have come.
  void run(std::size_t count) {
    std::unique_lock lock(mutex);
    // On timeout the ASSERT returns from run(), so no completion is run.
    ASSERT_TRUE(posted.wait_for(lock, kBound, [&] { return completions.size() >= count; }));
    // Completions are taken out and the lock dropped before running them, so a completion that
    // posts again does not deadlock on the mutex.
    auto taken = std::move(completions);
    // A moved-from vector is valid but unspecified, so it is cleared before new completions
    // arrive.
    completions.clear();
    lock.unlock();
    for (auto& c : taken) c();
  }
};

struct RequestPoolTest : ::testing::Test {
  RequestPoolTest() { platform.account = testing::sample_account(); }
  RequestPool::PlatformFactory factory() {
    // Each pool thread gets its own PlatformView over the one FakePlatform, so the fake records
    // requests from all threads.
    return [this]() -> Result<std::unique_ptr<Platform>> { return std::make_unique<PlatformView>(platform); };
  }
  FakePlatform platform;
  Loop loop;
};

TEST_F(RequestPoolTest, AJobsOutcomeComesBackThroughPost) {
  RequestPool pool(2, factory(), loop.post());
  for (const char* id : {"light-01", "plug-01"}) {
    pool.submit(
        [id](Platform& p) -> RequestPool::Completion {
          // The request runs on a pool thread; the completion does nothing, and the test checks
          // the fake's record instead.
          auto detail = std::make_shared<Result<json::Value>>(p.device_detail(id));
          return [detail] {};
        },
        [](const std::string&) { FAIL(); });
  }
  loop.run(2);
  auto recorded = platform.recorded();
  // Sorted because the two threads may serve the jobs in either order.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"detail light-01", "detail plug-01"}));
  EXPECT_EQ(pool.in_flight(), 0u);
}

TEST_F(RequestPoolTest, AThrowingJobReportsItsFailureAndTheThreadGoesOn) {
  // One thread runs the jobs in submission order, which fixes the order of the failures checked
  // below.
  RequestPool pool(1, factory(), loop.post());
  std::vector<std::string> failures;
  pool.submit([](Platform&) -> RequestPool::Completion { throw std::bad_alloc(); },
              [&](const std::string& what) { failures.push_back(what); });
  pool.submit([](Platform&) -> RequestPool::Completion { throw std::runtime_error("broken reply"); },
              [&](const std::string& what) { failures.push_back(what); });
  bool ran = false;
  pool.submit([&](Platform&) -> RequestPool::Completion { return [&] { ran = true; }; },
              [](const std::string&) { FAIL(); });
  loop.run(3);
  // The failure text is what() of the thrown exception: the library's own text for bad_alloc, the
  // given message for runtime_error.
  EXPECT_EQ(failures, (std::vector<std::string>{std::bad_alloc().what(), "broken reply"}));
  EXPECT_TRUE(ran) << "the one thread took the next job";
}

TEST_F(RequestPoolTest, APlatformThatCannotBeMadeFailsItsJobsRequests) {
  RequestPool pool(
      1, [] { return Result<std::unique_ptr<Platform>>(std::unexpected(Error::plain("no key"))); }, loop.post());
  std::string error;
  pool.submit(
      [&](Platform& p) -> RequestPool::Completion {
        auto r = p.devices(std::nullopt);
        // The message is worked out on the pool thread; only the assignment to error runs, inside
        // loop.run().
        return [&error, message = r ? std::string() : r.error().message()] { error = message; };
      },
      [](const std::string&) { FAIL(); });
  loop.run(1);
  EXPECT_EQ(error, "no key");
}

TEST_F(RequestPoolTest, AbandonedJobsNeitherStartNorPostAndAbandonDoesNotWait) {
  std::mutex gate;
  // The test holds the gate, so the first job blocks at its lock_guard until the test releases it.
  std::unique_lock held(gate);
  std::promise<void> first_started;
  bool second_started = false;
  {
    RequestPool pool(1, factory(), loop.post());
    pool.submit(
        [&](Platform&) -> RequestPool::Completion {
          first_started.set_value();
          std::lock_guard wait(gate);  // a request that hangs until the test lets it go
          return [] { FAIL() << "posted after abandon"; };
        },
        [](const std::string&) {});
    pool.submit(
        [&](Platform&) -> RequestPool::Completion {
          second_started = true;
          return {};
        },
        [](const std::string&) {});
    ASSERT_EQ(first_started.get_future().wait_for(kBound), std::future_status::ready);
    // Two in flight: the first job is running and the second is still queued.
    EXPECT_EQ(pool.in_flight(), 2u);
    pool.abandon();
    // abandon() drops the queued job at once and returns without waiting for the one under way.
    EXPECT_EQ(pool.in_flight(), 1u) << "only the job under way is left";
    // Releasing the gate lets the hung job return; its completion is not posted because the pool
    // was abandoned.
    held.unlock();  // the hung request ends; the pool's destructor then joins
  }
  // Read after the pool's destructor has joined its thread, so the flag is settled.
  EXPECT_FALSE(second_started);
  EXPECT_TRUE(loop.completions.empty());
}

}  // namespace
}  // namespace zelo::mqtt
