#pragma once
// The asynchronous runtime of one subscribe command: an io_context run by worker
// threads, stopped and joined when the command is done.

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "error/error.hpp"

namespace zelo::cli {

class AsyncRuntime {
 public:
  // Starts `threads` workers (at least one); the error is the system's message.
  static Result<std::unique_ptr<AsyncRuntime>> start(unsigned threads);
  // One worker per hardware thread, at least one. With one worker the io_context
  // polls the reactor between every two completions (a system call per message of
  // the connection task); with more, one worker waits in the reactor while another
  // runs the task's completions back to back, which measured cheaper.
  static unsigned default_threads();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // Shuts down; then every task still pending is dropped with the io_context.
  ~AsyncRuntime();

  boost::asio::io_context& context() { return context_; }
  // Stops the workers and waits for them; no handler runs afterwards.
  void shutdown();

 private:
  AsyncRuntime() = default;

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::vector<std::thread> workers_;
};

}  // namespace zelo::cli
