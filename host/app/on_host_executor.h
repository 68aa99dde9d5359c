#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime/result.h"
#include "host/commands/command_error.h"
#include "host/exec/command_executor.h"

namespace vx::host {

// Runs `work` on the host's command executor, queued behind every command posted before it (the
// page's and the core's), and resumes the awaiting coroutine on its own executor (the core
// thread) with the outcome; the core thread never waits for the work. What `work` throws becomes
// its error text (command_error.h, `name` naming it). When the executor drops the task (a
// shutdown), the awaiting coroutine never resumes and goes with the core's io_context.
template <class T>
asio::awaitable<core::Result<T>> on_host_executor(CommandExecutor& executor, std::string name,
                                                  std::function<core::Result<T>()> work) {
  asio::any_io_executor core = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(core::Result<T>)>(
      [&executor, core](auto handler, std::string name, std::function<core::Result<T>()> work) {
        // The executor's tasks must be copyable; the coroutine's completion handler is not.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        executor.post([shared, core, name = std::move(name), work = std::move(work)] {
          core::Result<T> outcome = without_exceptions<T>(name, work);
          // Moved, not copied: the value may be a whole attachment.
          asio::post(core, [shared, outcome = std::move(outcome)]() mutable { (*shared)(std::move(outcome)); });
        });
      },
      asio::use_awaitable, std::move(name), std::move(work));
}

}  // namespace vx::host
