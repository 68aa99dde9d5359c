/*
 * Runs the core io_context on a thread of its own and starts coroutines there, turning escaped
 * exceptions into diagnostic lines. The work guard made at construction keeps run() from returning
 * while idle; stop drops it and stops the context.
 */
#include "core/runtime/core_runtime.h"

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "core/runtime/diagnostics.h"

namespace vx::core {

void run_until_stopped(asio::io_context& context, const std::string& what) {
  for (;;) {
    try {
      // An exception escaping a handler leaves the context runnable, so the loop logs it and calls
      // run again.
      context.run();
      return;
    } catch (const std::exception& e) {
      diagnostic(what + ": " + e.what());
    }
  }
}

CoreRuntime::CoreRuntime() : work_(asio::make_work_guard(context_)) {}

CoreRuntime::~CoreRuntime() { stop(); }

void CoreRuntime::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run_until_stopped(context_, "core thread"); });
}

void CoreRuntime::stop() {
  work_.reset();
  context_.stop();
  // The join is skipped on the core thread itself, where it would wait on itself forever.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CoreRuntime::spawn(asio::awaitable<void> task, std::string what) {
  spawn_on(context_.get_executor(), std::move(task), std::move(what));
}

void spawn_on(asio::any_io_executor executor, asio::awaitable<void> task, std::string what) {
  asio::co_spawn(executor, std::move(task), [what = std::move(what)](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      diagnostic(what + ": " + e.what());
    } catch (...) {
      diagnostic(what + ": unknown exception");
    }
  });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vx::core
