#include "core/gdt/gdt_date.h"

#include <gtest/gtest.h>

#include "core/runtime/manual_clock.h"

namespace vx::core::gdt {
namespace {

using std::chrono::hours;

Clock::WallTime utc(int year, int month, int day, int hour = 0, int minute = 0) {
  return from_utc({year, month, day, hour, minute});
}

// Central European time with summer time from 31 March to 27 October 2024 (01:00 UTC).
class BerlinClock2024 final : public Clock {
 public:
  WallTime now() const override { return utc(2024, 1, 15); }
  std::chrono::seconds local_offset(WallTime at) const override {
    return at >= utc(2024, 3, 31, 1) && at < utc(2024, 10, 27, 1) ? hours(2) : hours(1);
  }
};

// 16 December 2026, 23:30 UTC: already the 17th in Berlin (UTC+1), still the 16th in New York.
const ManualClock kBerlin(utc(2026, 12, 16, 23, 30), hours(1));
const ManualClock kNewYork(utc(2026, 12, 16, 23, 30), hours(-5));

TEST(FormatGdtDate, TextRulesInOrder) {
  struct Case {
    std::string input;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"19470529", "29051947"},      // 8 digits read as YYYYMMDD
      {"29051947", "29051947"},      // 8 digits, not YYYYMMDD
      {"20240230", "30022024"},      // the day is not tested against the month
      {"21000101", "21000101"},      // year outside 1900..2099
      {"19471329", "19471329"},      // month 13
      {" 19470529 ", "29051947"},    // trimmed first
      {"1.2.1980", "01021980"},      // dotted
      {"12.3.1980", "12031980"},
      {"1.12.1980", "01121980"},
      {"1.2.19800", "010219800"},    // a five-digit year stays whole
      {"01.02.80", "01022080"},      // dotted, two-digit year
      {"2024.01.05", "2024012005"},  // dotted dates are always read day first
      {" 1 . 2 . 1980 ", "01021980"},
      {"a.b.c", "0a0bc"},            // parts are not tested for digits
      {"\xC3\xA4.b.1980", "0\xC3\xA4" "0b1980"},  // padding counts characters, not bytes
      {"1980-2-1", "01021980"},      // dashed, year first
      {"1980-02-01", "01021980"},
      {"80-2-1", "16122026"},        // dashed but not year first, and no date: today
      {"1980/02/01", "01021980"},    // slashed, year first
      {"1/2/80", "01022080"},        // slashed, day first, two-digit year
      {"1/2/1980", "01021980"},
      {"1892026", "18092026"},       // 7 digits, first two above 12
      {"1051980", "01051980"},       // 7 digits, first two 12 or below
      {"1121980", "01121980"},
      {"", "16122026"},
      {"   ", "16122026"},
      {"kein Datum", "16122026"},
  };
  const ManualClock clock(utc(2026, 12, 16, 10, 0), hours(1));
  for (const auto& c : cases) EXPECT_EQ(formatGdtDate(c.input, clock), c.result) << "'" << c.input << "'";
  EXPECT_EQ(formatGdtDate(std::nullopt, clock), "16122026");
}

TEST(FormatGdtDate, FallbackIsTheLocalDateOfTheClock) {
  EXPECT_EQ(formatGdtDate(std::nullopt, kBerlin), "17122026");
  EXPECT_EQ(formatGdtDate("", kNewYork), "16122026");
  EXPECT_EQ(formatGdtDate(utc(1947, 5, 29, 23, 0), kBerlin), "30051947");
  EXPECT_EQ(formatGdtDate(utc(1947, 5, 29, 23, 0), kNewYork), "29051947");
}

TEST(FormatGdtDate, GeneralReaderGivesTheLocalDayOfTheMoment) {
  struct Case {
    std::string input;
    std::string berlin;
    std::string newYork;
  };
  const std::vector<Case> cases = {
      // English forms without a zone are local time: the written day everywhere.
      {"May 29, 1947", "29051947", "29051947"},
      {"29 May 1947", "29051947", "29051947"},
      {"Thursday, 29 May 1947", "29051947", "29051947"},
      {"29-May-97", "29051997", "29051997"},
      {"May 29, 47", "29052047", "29052047"},
      {"Feb 30 2024", "01032024", "01032024"},  // days past the month's end roll over  // two-digit years below 50 are 20xx
      {"may 29 1947 11:30 pm", "29051947", "29051947"},
      {"September 3, 2001", "03092001", "03092001"},
      // With a zone the moment counts.
      {"Thu May 29 1947 10:00:00 GMT+0200", "29051947", "29051947"},
      {"Thu May 29 1947 00:30:00 GMT+0200 (Mitteleurop\xC3\xA4ische Sommerzeit)", "28051947", "28051947"},
      {"Thu, 29 May 1947 23:30:00 GMT", "30051947", "29051947"},
      {"Thu, 29 May 1947 23:30:00 +0000", "30051947", "29051947"},
      {"May 29 1947 22:00 EST", "30051947", "29051947"},
      // ISO 8601: a date alone is midnight UTC; a date-time without a zone is local time.
      {"1947", "01011947", "31121946"},
      {"1947-05", "01051947", "30041947"},
      {"2024-01-05T23:30:00Z", "06012024", "05012024"},
      {"2024-01-05T10:00:00.123+02:00", "05012024", "05012024"},
      {"2024-01-05T02:00:00-05:00", "05012024", "05012024"},
      {"2024-01-05T23:30:00-05:00", "06012024", "05012024"},
      {"2024-01-05T23:30", "05012024", "05012024"},
      {"2024-01-05 23:30:00", "05012024", "05012024"},
      // Not dates: today.
      {"Mai 29, 1947", "17122026", "16122026"},
      {"May 1947 foo", "17122026", "16122026"},
      {"2024-01-05T10:00:00-25:00", "17122026", "16122026"},
      {"2024-13-05T10:00:00-01:00", "17122026", "16122026"},
      {"May 32, 1947", "17122026", "16122026"},
      {"29 May", "17122026", "16122026"},
      {"May 29, 1492", "17122026", "16122026"},  // outside the years the clock holds
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatGdtDate(c.input, kBerlin), c.berlin) << c.input;
    EXPECT_EQ(formatGdtDate(c.input, kNewYork), c.newYork) << c.input;
  }
}

TEST(FormatGdtDate, OffsetIsAskedForTheMomentItself) {
  const BerlinClock2024 clock;
  EXPECT_EQ(formatGdtDate("2024-06-30T22:30:00Z", clock), "01072024");
  EXPECT_EQ(formatGdtDate("2024-01-30T22:30:00Z", clock), "30012024");
}

}  // namespace
}  // namespace vx::core::gdt
