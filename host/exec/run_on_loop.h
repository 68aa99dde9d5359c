#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <future>
#include <memory>

namespace vx::host {

// Runs `task` on the thread that runs `loop` and returns once it has run: at once when called on
// that thread; not at all when the loop has stopped (a loop that no longer runs destroys the task
// unrun, which ends the wait as well). An exception of `task` reaches the caller. For what must
// not overlap the loop's handlers: stopping a watcher, a hotkey or a server served by the loop.
inline void run_on_loop(asio::io_context& loop, const std::function<void()>& task) {
  if (loop.get_executor().running_in_this_thread()) {
    task();
    return;
  }
  if (loop.stopped()) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  asio::post(loop, [&task, done] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    ran.get();
  } catch (const std::future_error&) {
  }
}

}  // namespace vx::host
