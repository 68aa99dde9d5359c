#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <thread>

namespace vx::host {

// The host loop: one asio::io_context, run by one thread of its own, that serves the host's
// sockets: the loopback endpoint, and whatever else of the host waits on a descriptor and is
// handed its executor.
//
// Contract:
// - What runs on it never blocks for long: no file commands, no waiting for the core thread or
//   for the command executor. Work of that kind is posted there and its outcome posted back.
// - Objects served by it are destroyed before the loop is stopped; their destructors may be
//   called from any thread but the loop's own (they wait for the loop to let go of them).
// - stop() ends the thread after the handler that runs at the moment; handlers still queued are
//   dropped. Safe to call more than once; the destructor calls it.
//
// A thread that cannot be created stops the host with "failed to spawn thread": without the
// loop the bridge would serve nothing.
class HostLoop {
 public:
  HostLoop();
  ~HostLoop();
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  bool on_loop_thread() { return context_.get_executor().running_in_this_thread(); }

  // Runs `task` on the loop's thread and returns when it has run (at once when called there);
  // an exception of `task` reaches the caller. After stop() the task does not run.
  void run_here(const std::function<void()>& task);

  void stop();

 private:
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace vx::host
