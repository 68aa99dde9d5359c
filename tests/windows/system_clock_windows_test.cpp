// SystemClock::local_offset on Windows asks the Windows time zone. The test runs with
// TZ=Europe/Berlin, from which Wine sets the Windows zone; the C runtime would read that same
// variable as a zone of its own syntax ("Europe/Berlin": UTC), so a reading through the runtime
// instead of the zone fails here.
#include "core/runtime/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vx::core {
namespace {

TEST(SystemClockWindows, LocalOffsetFollowsTheTimeZoneThroughTheYear) {
  const SystemClock clock;
  // Central European Summer Time in 2026: from 29 March to 25 October, each at 01:00 UTC.
  const auto summer_from = from_utc(CivilTime{2026, 3, 29, 1});
  const auto summer_until = from_utc(CivilTime{2026, 10, 25, 1});
  for (auto t = from_utc(CivilTime{2026, 1, 1}); t < from_utc(CivilTime{2027, 1, 1}); t += std::chrono::hours(1)) {
    const auto expected = t >= summer_from && t < summer_until ? std::chrono::hours(2) : std::chrono::hours(1);
    ASSERT_EQ(clock.local_offset(t), expected) << format_iso_utc(t);
  }
  // The last second before each change, and a reading with milliseconds.
  EXPECT_EQ(clock.local_offset(summer_from - std::chrono::seconds(1)), std::chrono::hours(1));
  EXPECT_EQ(clock.local_offset(summer_until - std::chrono::seconds(1)), std::chrono::hours(2));
  EXPECT_EQ(clock.local_offset(from_utc(CivilTime{2026, 7, 1, 8, 0, 0, 999})), std::chrono::hours(2));
  // Local calendar time goes through the same offset.
  const CivilTime local = to_local(clock, from_utc(CivilTime{2026, 7, 1, 22, 30}));
  EXPECT_EQ(local.day, 2);
  EXPECT_EQ(local.hour, 0);
  EXPECT_EQ(local.minute, 30);
}

}  // namespace
}  // namespace vx::core
