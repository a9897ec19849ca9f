#pragma once
// The asynchronous runtime of one subscribe command: an io_context run by one worker
// thread, stopped and joined when the command is done.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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

  // An exception out of a handler (Asio lets one thrown while a coroutine starts an
  // operation leave run(), past co_spawn's handler; e.g. std::bad_alloc) ends the
  // worker: what it left half done is not run on. The exception is kept (failure())
  // and `hook` runs: on the worker then, or here at once if that has already happened.
  // It must not throw. A later call replaces a hook that has not run.
  void when_failed(std::function<void()> hook);
  // The exception that ended the worker; null while none has.
  std::exception_ptr failure() const;

  // For a command about to end the process: shuts down, and leaves the io_context,
  // with whatever it still holds, to the end of the process instead of destroying it.
  // Its destructor would wait for what it started: Asio's resolver thread, for as long
  // as a name resolution takes.
  static void abandon(std::unique_ptr<AsyncRuntime> runtime);

 private:
  AsyncRuntime() = default;
  void work() noexcept;

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread worker_;
  mutable std::mutex mutex_;  // guards failure_ and hook_
  std::exception_ptr failure_;
  std::function<void()> hook_;
  AsyncRuntime* next_abandoned_ = nullptr;
};

}  // namespace zelo::cli
