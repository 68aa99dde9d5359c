/*
 * Converts between instants and calendar times in UTC or the local zone, formats instants as ISO
 * 8601 UTC text, and parses ISO 8601 input. to_local shifts an instant by the clock's offset and
 * reuses to_utc. from_local inverts that through from_utc. The parser fills a CivilTime and then
 * picks from_utc, from_local or an explicit offset, depending on the zone suffix.
 */
#include "core/runtime/clock.h"

#include <cstdio>

namespace vx::core {

namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Floor division, so instants before 1970 fall on the right day and millisecond.
template <class Rep>
Rep floor_div(Rep a, Rep b) {
  // Example: a = -1, b = 86'400'000 gives q = 0, a nonzero remainder and differing signs, so the
  // result is -1.
  Rep q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

Clock::WallTime SystemClock::now() const { return std::chrono::system_clock::now(); }

Clock::SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

// SystemClock::local_offset asks the system's time zone: clock_posix.cpp, clock_windows.cpp.

const Clock& system_clock() {
  // A function-local static, built once on the first call; C++ makes that initialisation
  // thread-safe.
  static const SystemClock clock;
  return clock;
}

CivilTime to_utc(Clock::WallTime instant) {
  std::int64_t ms = unix_millis(instant);
  // Example: ms = -1 gives day_count -1 and ms_of_day 86'399'999, that is 1969-12-31 23:59:59.999;
  // ms_of_day always lies in [0, 86'400'000).
  std::int64_t day_count = floor_div<std::int64_t>(ms, 86'400'000);
  std::int64_t ms_of_day = ms - day_count * 86'400'000;
  std::chrono::year_month_day ymd{std::chrono::sys_days{days{day_count}}};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(ms_of_day / 3'600'000);
  c.minute = static_cast<int>(ms_of_day / 60'000 % 60);
  c.second = static_cast<int>(ms_of_day / 1000 % 60);
  c.millisecond = static_cast<int>(ms_of_day % 1000);
  return c;
}

Clock::WallTime from_utc(const CivilTime& c) {
  std::chrono::year_month_day ymd{std::chrono::year{c.year}, std::chrono::month{static_cast<unsigned>(c.month)},
                                  std::chrono::day{static_cast<unsigned>(c.day)}};
  auto day_start = std::chrono::sys_days{ymd};
  // No field is range-checked, so hour 24 simply adds a full day and lands on the next midnight.
  return Clock::WallTime{duration_cast<Clock::WallTime::duration>(
      day_start.time_since_epoch() + std::chrono::hours(c.hour) + std::chrono::minutes(c.minute) + seconds(c.second) +
      milliseconds(c.millisecond))};
}

CivilTime to_local(const Clock& clock, Clock::WallTime instant) {
  return to_utc(instant + clock.local_offset(instant));
}

Clock::WallTime from_local(const Clock& clock, const CivilTime& local) {
  // Treat the local reading as if it were UTC, then correct by the offset in force; a second
  // pass settles readings close to a daylight-saving change.
  Clock::WallTime as_utc = from_utc(local);
  // Example with a steady +2h zone: local 10:00 becomes as_utc 10:00Z, and both guess and settled
  // are 08:00Z; only when the two looked-up offsets differ does the min choose the earlier
  // candidate.
  Clock::WallTime guess = as_utc - clock.local_offset(as_utc);
  Clock::WallTime settled = as_utc - clock.local_offset(guess);
  return std::min(guess, settled);
}

std::string format_iso_utc(Clock::WallTime instant) {
  CivilTime c = to_utc(instant);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day, c.hour, c.minute,
                c.second, c.millisecond);
  return buf;
}

std::int64_t unix_millis(Clock::WallTime instant) {
  auto ms = duration_cast<milliseconds>(instant.time_since_epoch()).count();
  // duration_cast truncates toward zero; floor keeps instants before 1970 on the right side.
  if (Clock::WallTime(duration_cast<Clock::WallTime::duration>(milliseconds(ms))) > instant) --ms;
  return ms;
}

Clock::WallTime from_unix_millis(std::int64_t millis) {
  return Clock::WallTime{duration_cast<Clock::WallTime::duration>(milliseconds(millis))};
}

}  // namespace vx::core

namespace vx::core {

namespace {

// Reads left to right; take advances only on a match, and digits advances only when all its digits
// are present.
struct Cursor {
  std::string_view text;
  size_t pos = 0;
  bool done() const { return pos >= text.size(); }
  bool take(char c) {
    if (!done() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Exactly `count` digits.
  std::optional<int> digits(size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
  }
};

bool valid_date(int y, int m, int d) {
  // The range the wall clock's nanosecond ticks can hold.
  if (y < 1678 || y > 2261) return false;
  if (m < 1 || m > 12 || d < 1) return false;
  // ok() rejects days past the month's end, such as April 31 or February 29 in a non-leap year.
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                     std::chrono::day{static_cast<unsigned>(d)}}
      .ok();
}

}  // namespace

std::optional<Clock::WallTime> parse_iso8601(std::string_view text, const Clock& clock) {
  Cursor in{text};
  CivilTime t;
  auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !valid_date(*year, *month, *day)) return std::nullopt;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  // A date with nothing after it is midnight UTC, not local time.
  if (in.done()) return from_utc(t);
  if (!in.take('T') && !in.take('t') && !in.take(' ')) return std::nullopt;

  auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute) return std::nullopt;
  t.hour = *hour;
  t.minute = *minute;
  if (in.take(':')) {
    auto second = in.digits(2);
    if (!second) return std::nullopt;
    t.second = *second;
    if (in.take('.') || in.take(',')) {
      size_t start = in.pos;
      int ms = 0, taken = 0;
      // Digits after the third are consumed but dropped, and fewer than three are padded: ".5"
      // gives 500 and ".12345" gives 123.
      while (!in.done() && in.text[in.pos] >= '0' && in.text[in.pos] <= '9') {
        if (taken < 3) {
          ms = ms * 10 + (in.text[in.pos] - '0');
          ++taken;
        }
        ++in.pos;
      }
      // A separator must be followed by at least one digit.
      if (in.pos == start) return std::nullopt;
      while (taken < 3) {
        ms *= 10;
        ++taken;
      }
      t.millisecond = ms;
    }
  }
  // 24:00 (with zero seconds and fraction) is accepted as the end of the day; from_utc turns it
  // into the next midnight.
  bool end_of_day = t.hour == 24 && t.minute == 0 && t.second == 0 && t.millisecond == 0;
  if ((t.hour > 23 && !end_of_day) || t.minute > 59 || t.second > 59) return std::nullopt;

  // No zone suffix means local time on the given clock.
  if (in.done()) return from_local(clock, t);
  // A "Z" must end the text; anything after it rejects the input.
  if (in.take('Z') || in.take('z')) return in.done() ? std::optional(from_utc(t)) : std::nullopt;
  int sign = in.take('+') ? 1 : (in.take('-') ? -1 : 0);
  if (sign == 0) return std::nullopt;
  auto off_h = in.digits(2);
  if (!off_h) return std::nullopt;
  int off_m = 0;
  if (!in.done()) {
    // The colon is optional, so "+02:00" and "+0200" both read as two hours; a bare "+02" skips
    // this block.
    in.take(':');
    auto m = in.digits(2);
    if (!m) return std::nullopt;
    off_m = *m;
  }
  if (!in.done() || *off_h > 23 || off_m > 59) return std::nullopt;
  // Example: "10:00+02:00" gives 10:00 as UTC minus two hours, which is 08:00Z.
  return from_utc(t) - sign * (std::chrono::hours(*off_h) + std::chrono::minutes(off_m));
}

}  // namespace vx::core
