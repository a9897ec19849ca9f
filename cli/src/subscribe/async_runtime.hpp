#pragma once
// The asynchronous runtime of one subscribe command: an io_context run by one worker
// thread, stopped and joined when the command is done.

#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/openapi_names.hpp"

namespace zelo::cli {

class AsyncRuntime {
 public:
  // Starts the worker; the error is the system's message. One worker keeps the
  // connection task's completions on one thread: a second one measured more CPU per
  // event and let the event queue grow under a flood, as the task's completions
  // moved between the threads.
  static Result<std::unique_ptr<AsyncRuntime>> start();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // Shuts down; then every task still pending is dropped with the io_context.
  ~AsyncRuntime();

  boost::asio::io_context& context() { return context_; }
  // Stops the worker and waits for it; no handler runs afterwards.
  void shutdown();

 private:
  AsyncRuntime() = default;

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread worker_;
};

}  // namespace zelo::cli
