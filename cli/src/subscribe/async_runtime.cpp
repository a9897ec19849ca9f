#include "subscribe/async_runtime.hpp"

#include <pthread.h>

#include <csignal>
#include <exception>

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

}  // namespace

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::start() {
  try {
    std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
    // Signals are the main thread's to take. The worker, and the threads Asio starts
    // from it (the resolver's, which outlives the worker), block them all: otherwise one
    // could take a SIGINT while its action is the default, between the end of the
    // command's signal set and the SIGINT ignored after it, and end the process.
    SignalsBlocked blocked;
    runtime->worker_ = std::thread([&context = runtime->context_] { context.run(); });
    return runtime;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
  work_.reset();
  context_.stop();
  if (worker_.joinable()) worker_.join();
}

}  // namespace zelo::cli
