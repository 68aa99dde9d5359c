#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vx::core {

// Runs blocking `work` on `pool` and resumes the awaiting coroutine on its own executor (the
// core thread) with the result; an exception of `work` is rethrown in the coroutine.
template <class T>
asio::awaitable<T> on_workers(asio::thread_pool& pool, std::function<T()> work) {
  auto home = co_await asio::this_coro::executor;
  std::optional<T> value =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
          [&pool, home](auto handler, std::function<T()> work) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            asio::post(pool, [home, shared, work = std::move(work)] {
              std::exception_ptr error;
              std::optional<T> value;
              try {
                value = work();
              } catch (...) {
                error = std::current_exception();
              }
              asio::post(home,
                         [shared, error, value = std::move(value)]() mutable { (*shared)(error, std::move(value)); });
            });
          },
          asio::use_awaitable, std::move(work));
  co_return std::move(*value);
}

}  // namespace vx::core
