#include "subscribe/async_runtime.hpp"

#include <algorithm>
#include <exception>

namespace zelo::cli {

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::start(unsigned threads) {
  try {
    std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
    threads = std::max(threads, 1u);
    for (unsigned i = 0; i < threads; ++i) {
      runtime->workers_.emplace_back([&context = runtime->context_] { context.run(); });
    }
    return runtime;
  } catch (const std::exception& e) {
    // The destructor of a partly started runtime has already joined its workers.
    return fail(e.what());
  }
}

unsigned AsyncRuntime::default_threads() { return std::max(std::thread::hardware_concurrency(), 1u); }

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
  work_.reset();
  context_.stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace zelo::cli
