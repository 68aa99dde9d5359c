#pragma once

#include <atomic>
#include <chrono>

#include "core/runtime/clock.h"

namespace vx::core {

// A clock that stands still until told to move, in a time zone of a fixed offset. For tests and
// replays; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = from_unix_millis(1714636800000), std::chrono::seconds utc_offset = {})
      : wall_ms_(unix_millis(start)), offset_s_(utc_offset.count()) {}

  WallTime now() const override { return from_unix_millis(wall_ms_.load()); }
  SteadyTime steady_now() const override { return SteadyTime(std::chrono::milliseconds(steady_ms_.load())); }
  std::chrono::seconds local_offset(WallTime) const override { return std::chrono::seconds(offset_s_.load()); }

  void set_now(WallTime t) { wall_ms_ = unix_millis(t); }
  void set_utc_offset(std::chrono::seconds offset) { offset_s_ = offset.count(); }
  // Moves wall time and steady time forward together.
  void advance(std::chrono::milliseconds by) {
    wall_ms_ += by.count();
    steady_ms_ += by.count();
  }

 private:
  std::atomic<std::int64_t> wall_ms_;
  std::atomic<std::int64_t> steady_ms_{0};
  std::atomic<std::int64_t> offset_s_;
};

}  // namespace vx::core
