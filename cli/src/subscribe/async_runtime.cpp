#include "subscribe/async_runtime.hpp"

#include <exception>

namespace zelo::cli {

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::start() {
  try {
    std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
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
