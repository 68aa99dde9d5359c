#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// Everything that reads the time asks a Clock, so tests decide what "now" is.
class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Wall time (UTC): what session records and heartbeats are stamped with.
  virtual WallTime now() const = 0;
  // The local time zone: the offset of local time from UTC in force at the given instant (east
  // of Greenwich positive; it changes with daylight saving time, so it is asked per instant).
  virtual std::chrono::seconds local_offset(WallTime instant) const = 0;
  // Monotonic time: for durations and windows that must not jump with the wall clock. Clocks
  // that only fix the wall time keep the machine's.
  virtual SteadyTime steady_now() const { return std::chrono::steady_clock::now(); }

  // Timers (ClockTimer in clock_timer.h, and every wait of the core) run on steady time. A clock
  // that follows the machine keeps no timers: schedule answers nothing and the operating
  // system's timer waits. A clock whose time moves only when told (ManualClock) keeps them:
  // schedule registers `fire` for `deadline` and answers its id, or nothing when the deadline has
  // already passed (the wait then ends at once). Such a clock calls each `fire` once, in deadline
  // order (ties in the order armed), from the thread that moves its time, with steady time
  // standing at that deadline; `fire` returns once the timer's waiters have run on their
  // executor. unschedule drops a firing that has not begun.
  virtual std::optional<std::uint64_t> schedule(SteadyTime deadline, std::function<void()> fire) const {
    (void)deadline;
    (void)fire;
    return std::nullopt;
  }
  virtual void unschedule(std::uint64_t id) const { (void)id; }
};

// The machine's clock and time zone.
class SystemClock final : public Clock {
 public:
  WallTime now() const override;
  SteadyTime steady_now() const override;
  std::chrono::seconds local_offset(WallTime instant) const override;
};

// The process-wide machine clock, for wiring in main and CLI commands.
const Clock& system_clock();

// A calendar date and time of day, without a zone.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local calendar time of an instant.
CivilTime to_local(const Clock& clock, Clock::WallTime instant);
// The instant at which the local calendar time reads `local` (for a time skipped or repeated
// by a daylight-saving change: the offset in force just before it).
Clock::WallTime from_local(const Clock& clock, const CivilTime& local);
// The UTC calendar time of an instant, and back.
CivilTime to_utc(Clock::WallTime instant);
Clock::WallTime from_utc(const CivilTime& utc);

// "2024-05-02T08:00:00.000Z": ISO 8601 in UTC with milliseconds, as every time written to the
// cloud.
std::string format_iso_utc(Clock::WallTime instant);
// Reads an ISO 8601 date or date-time: "2024-05-02", "2024-05-02T08:00", "…T08:00:00",
// "…T08:00:00.123" (any number of fraction digits; a space may stand for the "T"), optionally
// followed by "Z" or an offset "+02:00" / "+0200" / "+02". With a zone it is the moment named;
// a date alone is midnight UTC; a date-time without zone is local time. Anything else: nothing.
std::optional<Clock::WallTime> parse_iso8601(std::string_view text, const Clock& clock);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis(Clock::WallTime instant);
Clock::WallTime from_unix_millis(std::int64_t millis);

}  // namespace vx::core
