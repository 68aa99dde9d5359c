#include "core/app/settle_timer.h"

namespace vx::core {

SettleTimer::SettleTimer(const Clock& clock, asio::any_io_executor executor, std::chrono::milliseconds quiet,
                         std::function<void()> onSettled)
    : timer_(clock, executor), quiet_(quiet), onSettled_(std::move(onSettled)) {}

void SettleTimer::touch() {
  pending_ = true;
  std::uint64_t generation = ++generation_;
  timer_.expires_after(quiet_);
  timer_.async_wait([this, generation](const std::error_code& error) {
    // Checked before `this` is used: a timer destroyed with the controller aborts its wait.
    if (error || generation != generation_) return;
    pending_ = false;
    onSettled_();
  });
}

void SettleTimer::cancel() {
  pending_ = false;
  ++generation_;
  timer_.cancel();
}

}  // namespace vx::core
