#include "core/runtime/clock.h"

#include <windows.h>

#include <cstdint>

namespace vx::core {

std::chrono::seconds SystemClock::local_offset(WallTime instant) const {
  // The Windows time zone itself (the active one: nullptr), as the taskbar clock shows it; the C
  // runtime's local time would follow a TZ variable instead where one is set. (The ...Ex form
  // with per-year rules is missing in Wine 8.)
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
  constexpr std::int64_t kTicksPerSecond = 10'000'000LL;  // FILETIME counts 100 ns
  const std::int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count() + kSecondsFrom1601To1970;
  if (seconds < 0) return std::chrono::seconds(0);
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
  FILETIME utc_file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  FILETIME local_file{};
  if (!FileTimeToSystemTime(&utc_file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_file)) {
    return std::chrono::seconds(0);
  }
  const std::uint64_t local_ticks =
      (static_cast<std::uint64_t>(local_file.dwHighDateTime) << 32) | local_file.dwLowDateTime;
  return std::chrono::seconds((static_cast<std::int64_t>(local_ticks) - static_cast<std::int64_t>(ticks)) /
                              kTicksPerSecond);
}

}  // namespace vx::core
