#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace vx::core {

// A one-shot event on the core thread: coroutines wait() until someone calls notify(); waits
// that start after notify() return at once. No lock: every call happens on the core thread.
class AsyncSignal {
 public:
  explicit AsyncSignal(asio::any_io_executor executor) : timer_(executor, asio::steady_timer::time_point::max()) {}

  bool notified() const { return notified_; }

  void notify() {
    notified_ = true;
    timer_.cancel();
  }

  asio::awaitable<void> wait() {
    while (!notified_) {
      std::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

 private:
  asio::steady_timer timer_;
  bool notified_ = false;
};

}  // namespace vx::core
