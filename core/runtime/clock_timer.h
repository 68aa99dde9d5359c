#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "core/runtime/clock.h"

namespace vx::core {

// A one-shot timer on a clock's steady time, with the behaviour of asio's steady timer: a wait
// ends with success once the deadline is reached, with asio::error::operation_aborted when the
// timer is cancelled, armed anew or destroyed first; a wait on a deadline already passed ends at
// once; a firing already queued when the timer is armed anew still ends its wait with success.
// Handlers run on the timer's executor. On the machine's clock the operating system's timer
// waits; on a clock that keeps its own timers (Clock::schedule) the clock fires it. Use from the
// executor's thread only.
class ClockTimer {
 public:
  ClockTimer(const Clock& clock, asio::any_io_executor executor);
  ~ClockTimer();
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  void expires_at(Clock::SteadyTime deadline);
  void expires_after(std::chrono::steady_clock::duration duration) { expires_at(clock_.steady_now() + duration); }
  void cancel();

  void async_wait(std::function<void(std::error_code)> handler);
  // The same for a coroutine. Cancellation of the awaiting coroutine ends the wait with
  // operation_aborted.
  asio::awaitable<std::error_code> wait();

  struct Slot;

 private:
  void unschedule();

  const Clock& clock_;
  std::shared_ptr<Slot> slot_;
  std::optional<std::uint64_t> scheduled_;  // the clock's id of the current arming
};

// Waits `duration` of the clock's steady time on the current coroutine's executor without
// blocking the thread. Cancellation of the awaiting coroutine ends the wait with an exception
// (asio::system_error, operation_aborted).
asio::awaitable<void> sleep_for(const Clock& clock, std::chrono::steady_clock::duration duration);

}  // namespace vx::core
