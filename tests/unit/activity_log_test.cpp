/*
 * Checks the activity log through a manual clock. The log keeps a bounded list with the newest
 * entry first. Each entry carries a random version-4 id, a local wall-clock time stamp and a
 * level. clear() empties the list, and toJson() then gives an empty array.
 */
#include "core/app/activity_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/runtime/manual_clock.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

TEST(ActivityLog, KeepsTheFiftyNewestEntriesNewestFirst) {
  ManualClock clock;
  ActivityLog log(clock);
  // Odd i logs info and even i logs error, so entry 51 (first place) is info and entry 50 (second
  // place) is error. Adding 51 entries against a limit of 50 drops entry 1.
  for (int i = 1; i <= 51; ++i) log.add("Zeile " + std::to_string(i), i % 2 ? LogLevel::info : LogLevel::error);
  ASSERT_EQ(log.entries().size(), 50u);
  EXPECT_EQ(log.entries().front().text, "Zeile 51");
  EXPECT_EQ(log.entries().back().text, "Zeile 2");  // the first call's entry is gone
  EXPECT_EQ(log.entries().front().type, LogLevel::info);
  EXPECT_EQ(log.entries()[1].type, LogLevel::error);

  std::set<std::string> ids;
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& entry : log.entries()) {
    EXPECT_TRUE(std::regex_match(entry.id, uuid_v4)) << entry.id;
    ids.insert(entry.id);
  }
  EXPECT_EQ(ids.size(), 50u);

  log.clear();
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(log.toJson(), nlohmann::ordered_json::array());
  log.add("danach");
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST(ActivityLog, StampsLocalWallClockTime) {
  // 2024-05-02 07:05:09 UTC; the workstation is two hours east of Greenwich.
  ManualClock clock(from_unix_millis(1714633509000), 2h);
  ActivityLog log(clock);
  const LogEntry& entry = log.add("Kopplung aufgehoben.", LogLevel::warning);
  EXPECT_EQ(entry.timestamp, "09:05:09");
  auto json = entry.toJson();
  EXPECT_EQ(json.dump(), R"({"id":")" + entry.id + R"(","timestamp":"09:05:09","text":"Kopplung aufgehoben.","type":"warning"})");
  clock.advance(15h);  // past midnight local time
  // Fifteen hours on from 09:05:09 local would be 24:05:09, so the stamp wraps to 00:05:09. It
  // holds the time of day only, with no date.
  EXPECT_EQ(log.add("x").timestamp, "00:05:09");
}

}  // namespace
}  // namespace vx::core
