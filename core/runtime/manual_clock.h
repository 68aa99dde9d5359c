#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "core/runtime/clock.h"

namespace vx::core {

// A clock that stands still until told to move, in a time zone of a fixed offset. For tests and
// replays; safe to read from any thread. It keeps the timers armed on it (see Clock::schedule):
// they fire only while advance() moves time past their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = from_unix_millis(1714636800000), std::chrono::seconds utc_offset = {})
      : wall_ms_(unix_millis(start)), offset_s_(utc_offset.count()) {}

  WallTime now() const override { return from_unix_millis(wall_ms_.load()); }
  SteadyTime steady_now() const override { return SteadyTime(std::chrono::milliseconds(steady_ms_.load())); }
  std::chrono::seconds local_offset(WallTime) const override { return std::chrono::seconds(offset_s_.load()); }

  void set_now(WallTime t) { wall_ms_ = unix_millis(t); }
  void set_utc_offset(std::chrono::seconds offset) { offset_s_ = offset.count(); }

  // Moves wall time and steady time forward together. Each timer due by the new time fires in
  // deadline order, with the time standing at its deadline, and advance waits until the waiters
  // it ends have run on their executor up to their next wait (a timer they arm within the span
  // fires in turn). Work they hand on (another thread, a later post) is the caller's to await.
  // Call it from a thread other than the timers' executors, while those run.
  void advance(std::chrono::milliseconds by) {
    const std::int64_t target = steady_ms_.load() + by.count();
    for (;;) {
      std::function<void()> fire;
      {
        std::lock_guard lock(mutex_);
        auto next = timers_.begin();
        if (next == timers_.end() || next->first.first > target) break;
        move_to(next->first.first);
        fire = std::move(next->second);
        timers_.erase(next);
      }
      fire();
    }
    std::lock_guard lock(mutex_);
    move_to(target);
  }

  // The number of timers armed and not yet fired.
  std::size_t pending_timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
  }

  std::optional<std::uint64_t> schedule(SteadyTime deadline, std::function<void()> fire) const override {
    const std::int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::ceil<std::chrono::milliseconds>(deadline.time_since_epoch()))
                                .count();
    std::lock_guard lock(mutex_);
    if (at <= steady_ms_.load()) return std::nullopt;
    const std::uint64_t id = ++last_id_;
    timers_.emplace(std::pair{at, id}, std::move(fire));
    return id;
  }

  void unschedule(std::uint64_t id) const override {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->first.second == id) {
        timers_.erase(it);
        return;
      }
  }

 private:
  void move_to(std::int64_t steady_ms) {
    const std::int64_t by = steady_ms - steady_ms_.load();
    if (by <= 0) return;
    wall_ms_ += by;
    steady_ms_ += by;
  }

  std::atomic<std::int64_t> wall_ms_;
  std::atomic<std::int64_t> steady_ms_{0};
  std::atomic<std::int64_t> offset_s_;
  mutable std::mutex mutex_;
  // By deadline (steady milliseconds), then by arming order.
  mutable std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> timers_;
  mutable std::uint64_t last_id_ = 0;
};

}  // namespace vx::core
