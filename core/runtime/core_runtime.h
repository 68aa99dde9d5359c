#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace vx::core {

// The core thread: one io_context, run by one thread of its own. Every pipeline and loop of the
// bridge is a coroutine on it, so state they share needs no lock; they interleave only where
// they await a host command, a network call or a timer.
class CoreRuntime {
 public:
  CoreRuntime();
  ~CoreRuntime();
  CoreRuntime(const CoreRuntime&) = delete;
  CoreRuntime& operator=(const CoreRuntime&) = delete;

  // Starts the core thread. Work posted before start runs once it is started.
  void start();
  // Ends the core thread after the handler that runs at the moment; coroutines still waiting
  // are dropped without being resumed. Safe to call more than once and from any thread except
  // the core thread itself.
  void stop();

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  bool on_core_thread() { return context_.get_executor().running_in_this_thread(); }

  // Runs `task` on the core thread.
  void post(std::function<void()> task) { asio::post(context_, std::move(task)); }

  // Starts a coroutine on the core thread. An exception that escapes it is written to the
  // diagnostic output; it never ends the core thread.
  void spawn(asio::awaitable<void> task, std::string what = "task");

  // Runs a coroutine on the core thread and blocks the calling thread (never the core thread)
  // until it ends; its exception is rethrown here. For CLI commands and tests.
  // Runs `f` on the core thread and blocks the calling thread (never the core thread) until it
  // returned; its result is handed back, its exception rethrown here.
  template <class F>
  auto run_on_core(F f) {
    return run_blocking(call(std::move(f)));
  }

  template <class T>
  T run_blocking(asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(context_, fulfil(std::move(task), promise), [](std::exception_ptr) {});
    return future.get();
  }

 private:
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> call(F f) {
    co_return f();
  }

  template <class T>
  static asio::awaitable<void> fulfil(asio::awaitable<T> task, std::promise<T>& promise) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise.set_value();
      } else {
        promise.set_value(co_await std::move(task));
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }

  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

// Runs `context` on the calling thread until it is stopped or runs out of work. An exception that
// escapes a handler is written to the diagnostic output, prefixed with `what`, and the loop goes
// on: one faulty handler must not take down everything the loop serves.
void run_until_stopped(asio::io_context& context, const std::string& what);

// Starts a coroutine on `executor` without waiting for it. An exception that escapes it is
// written to the diagnostic output, prefixed with `what`.
void spawn_on(asio::any_io_executor executor, asio::awaitable<void> task, std::string what = "task");

// Waits on the current coroutine's executor without blocking the thread. Cancellation of the
// awaiting coroutine ends the wait with an exception (asio::system_error, operation_aborted).
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace vx::core
