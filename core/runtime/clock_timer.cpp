#include "core/runtime/clock_timer.h"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <future>

namespace vx::core {

// A timer kept by its clock waits on an asio timer that never expires by itself; the clock's
// firing marks the arming as fired and cancels that wait, which then counts as success.
struct ClockTimer::Slot {
  explicit Slot(asio::any_io_executor executor) : timer(executor) {}
  asio::steady_timer timer;
  std::uint64_t armed = 0;  // the number of the current arming
  std::uint64_t fired = 0;  // the number of the last arming the clock fired
};

namespace {

using Slot = ClockTimer::Slot;

std::error_code outcome(const std::weak_ptr<Slot>& weak, std::uint64_t arming, std::error_code error) {
  if (error == asio::error::operation_aborted && arming != 0)
    if (auto slot = weak.lock(); slot && slot->fired == arming) return {};
  return error;
}

// Whether the current arming was fired by the clock and a new wait has nothing to wait for.
bool firedAlready(const Slot& slot) { return slot.armed != 0 && slot.fired == slot.armed; }

}  // namespace

ClockTimer::ClockTimer(const Clock& clock, asio::any_io_executor executor)
    : clock_(clock), slot_(std::make_shared<Slot>(std::move(executor))) {}

ClockTimer::~ClockTimer() { unschedule(); }

void ClockTimer::unschedule() {
  if (scheduled_) clock_.unschedule(*scheduled_);
  scheduled_.reset();
}

void ClockTimer::expires_at(Clock::SteadyTime deadline) {
  unschedule();
  const std::uint64_t arming = ++slot_->armed;
  auto executor = slot_->timer.get_executor();
  scheduled_ = clock_.schedule(deadline, [weak = std::weak_ptr<Slot>(slot_), arming, executor] {
    std::promise<void> done;
    asio::post(executor, [weak, arming, executor, &done] {
      if (auto slot = weak.lock(); slot && slot->armed == arming) {
        slot->fired = arming;
        slot->timer.cancel();
      }
      // The waiters' completions are queued now; this runs after them.
      asio::post(executor, [&done] { done.set_value(); });
    });
    done.get_future().wait();
  });
  if (scheduled_) {
    slot_->timer.expires_at(Clock::SteadyTime::max());
  } else {
    // The machine's time, or a deadline already passed on the clock (then it is long past for
    // the machine's timer too, which ends the wait at once).
    slot_->timer.expires_at(deadline);
  }
}

void ClockTimer::cancel() { slot_->timer.cancel(); }

void ClockTimer::async_wait(std::function<void(std::error_code)> handler) {
  if (firedAlready(*slot_)) {
    asio::post(slot_->timer.get_executor(), [handler = std::move(handler)] { handler({}); });
    return;
  }
  slot_->timer.async_wait([weak = std::weak_ptr<Slot>(slot_), arming = slot_->armed, handler = std::move(handler)](
                              std::error_code error) { handler(outcome(weak, arming, error)); });
}

asio::awaitable<std::error_code> ClockTimer::wait() {
  if (firedAlready(*slot_)) {
    co_await asio::post(slot_->timer.get_executor(), asio::use_awaitable);
    co_return std::error_code{};
  }
  // Only copies from here on: the timer may be gone when the wait ends.
  std::weak_ptr<Slot> weak = slot_;
  const std::uint64_t arming = slot_->armed;
  std::error_code error;
  co_await slot_->timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  co_return outcome(weak, arming, error);
}

asio::awaitable<void> sleep_for(const Clock& clock, std::chrono::steady_clock::duration duration) {
  ClockTimer timer(clock, co_await asio::this_coro::executor);
  timer.expires_after(duration);
  if (std::error_code error = co_await timer.wait()) throw asio::system_error(error);
}

}  // namespace vx::core
