/*
 * Asks the C library for the local breakdown of the instant and returns its UTC offset, or zero
 * when that fails.
 */
#include "core/runtime/clock.h"

#include <ctime>

namespace vx::core {

std::chrono::seconds SystemClock::local_offset(WallTime instant) const {
  std::time_t t = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace vx::core
