#include "subscribe/async_runtime.hpp"

#include <pthread.h>

#include <csignal>
#include <exception>
#include <utility>

namespace zelo::cli {

namespace {

// Blocks every signal on this thread for its lifetime; threads started meanwhile keep
// that mask.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Runtimes left to the end of the process, in a list that starts here: reachable, so
// a leak checker at exit does not report them.
std::atomic<AsyncRuntime*> g_abandoned{nullptr};

}  // namespace

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::start() {
  try {
    std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
    // Signals are the main thread's to take. The worker, and the threads Asio starts
    // from it (the resolver's, which outlives the worker), block them all: otherwise one
    // could take a SIGINT while its action is the default, between the end of the
    // command's signal set and the SIGINT ignored after it, and end the process.
    SignalsBlocked blocked;
    runtime->worker_ = std::thread([r = runtime.get()] { r->work(); });
    return runtime;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

void AsyncRuntime::work() noexcept {
  try {
    context_.run();
  } catch (...) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      hook = std::move(hook_);
    }
    if (hook) hook();
  }
}

void AsyncRuntime::when_failed(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!failure_) {
      hook_ = std::move(hook);
      return;
    }
  }
  hook();
}

std::exception_ptr AsyncRuntime::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
  work_.reset();
  context_.stop();
  if (worker_.joinable()) worker_.join();
}

void AsyncRuntime::abandon(std::unique_ptr<AsyncRuntime> runtime) {
  runtime->shutdown();
  AsyncRuntime* left = runtime.release();
  left->next_abandoned_ = g_abandoned.load();
  while (!g_abandoned.compare_exchange_weak(left->next_abandoned_, left)) {
  }
}

}  // namespace zelo::cli
