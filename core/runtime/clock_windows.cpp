#include "core/runtime/clock.h"

#include <ctime>

namespace vx::core {

std::chrono::seconds SystemClock::local_offset(WallTime instant) const {
  // The C runtime's local time follows the Windows time zone, daylight saving included; its tm
  // carries no offset, so the offset is the local reading taken as UTC minus the instant.
  std::time_t t = std::chrono::system_clock::to_time_t(instant);
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return std::chrono::seconds(0);
  std::time_t local_as_utc = _mkgmtime(&local);
  if (local_as_utc == -1) return std::chrono::seconds(0);
  return std::chrono::seconds(static_cast<long long>(local_as_utc - t));
}

}  // namespace vx::core
