#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/runtime/clock_timer.h"

namespace vx::core {

// Calls its action once a value has stopped changing: every touch() starts the quiet period
// anew, and the action runs when a whole period of the clock passed without one. Core thread
// only.
class SettleTimer {
 public:
  SettleTimer(const Clock& clock, asio::any_io_executor executor, std::chrono::milliseconds quiet,
              std::function<void()> onSettled);
  SettleTimer(const SettleTimer&) = delete;
  SettleTimer& operator=(const SettleTimer&) = delete;

  void touch();
  // Drops a pending action without running it.
  void cancel();
  bool pending() const { return pending_; }

 private:
  ClockTimer timer_;
  std::chrono::milliseconds quiet_;
  std::function<void()> onSettled_;
  bool pending_ = false;
  // A wait that had already expired when it was superseded can still be queued with success;
  // only the wait of the latest touch may act.
  std::uint64_t generation_ = 0;
};

}  // namespace vx::core
