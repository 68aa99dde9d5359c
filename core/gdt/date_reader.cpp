/*
 * Turns a date text into the local calendar time of the moment it names. readDateText tries
 * readIso first: the runtime's full ISO reader, then the reduced forms YYYY and YYYY-MM. If that
 * fails, it tries readEnglish, a single left-to-right scan with a Cursor. The scan collects up to
 * three bare numbers, one named month, one time, an AM/PM word and a zone, and only afterwards
 * assigns the numbers to day, month and year. Both paths end in localTimeOf, which range-checks
 * the fields gathered in a Moment, builds the instant and converts it to the clock's local time.
 */
#include "core/gdt/date_reader.h"

#include <cstdint>
#include <vector>

namespace vx::core::gdt {

namespace {

// The years the wall clock's instants can hold.
constexpr std::int64_t kFirstYear = 1678;
constexpr std::int64_t kLastYear = 2261;

// Fields filled by the readers before any range check. The defaults (January 1, midnight, no zone)
// are what a text that names fewer parts gets, so YYYY alone becomes January 1.
struct Moment {
  std::int64_t year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::optional<int> zoneOffsetSeconds;  // nullopt: local time
};

// Checks each field's range, then builds the instant from the first of the month by adding days,
// hours, minutes and seconds. Values that pass the checks but exceed the month (April 31) or the
// day (24:00) therefore roll forward instead of failing. With an offset, the fields are that
// zone's wall time, and subtracting the offset gives UTC: 10:00 at +0200 is 08:00 UTC.
std::optional<CivilTime> localTimeOf(const Moment& m, const Clock& clock) {
  if (m.year < kFirstYear || m.year > kLastYear) return std::nullopt;
  if (m.month < 1 || m.month > 12 || m.day < 1 || m.day > 31) return std::nullopt;
  if (m.hour < 0 || m.hour > 24 || m.minute < 0 || m.minute > 59 || m.second < 0 || m.second > 59) return std::nullopt;
  // Hour 24 is accepted only as 24:00:00, which the additions below turn into midnight of the next
  // day.
  if (m.hour == 24 && (m.minute != 0 || m.second != 0)) return std::nullopt;
  // Days past the month's end roll over (February 30 is early March), as in a browser.
  CivilTime day{static_cast<int>(m.year), m.month, 1, 0, 0, 0, 0};
  Clock::WallTime instant = from_utc(day) + std::chrono::days(m.day - 1) + std::chrono::hours(m.hour) +
                            std::chrono::minutes(m.minute) + std::chrono::seconds(m.second);
  if (m.zoneOffsetSeconds) return to_local(clock, instant - std::chrono::seconds(*m.zoneOffsetSeconds));
  // to_utc reads the instant's fields back as a civil time, and from_local takes those same fields
  // as local time, so 10:00 in the text stays 10:00 on the local clock.
  return to_local(clock, from_local(clock, to_utc(instant)));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// peek past the end yields '\0', which no digit, letter or separator test matches, so loops that
// only peek stop at the end without a bounds check of their own.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip(std::size_t n = 1) { pos_ += n; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly n digits.
  std::optional<int> fixedDigits(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
      // Every digit is checked before pos_ moves, so a failed read leaves the cursor where it was;
      // digits beyond the n are left for the caller.
      if (!isDigit(peek(i))) return std::nullopt;
      value = value * 10 + (peek(i) - '0');
    }
    pos_ += n;
    return value;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// ±HH, ±HHMM or ±HH:MM after the sign has been read.
std::optional<int> readOffset(Cursor& c, int sign) {
  auto hours = c.fixedDigits(2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  // A colon commits to two minute digits; without one, a digit right after the hours is read as
  // minutes, so +0200 and +02:00 both give 7200 seconds, as does +02.
  if (c.eat(':') || isDigit(c.peek())) {
    auto m = c.fixedDigits(2);
    if (!m) return std::nullopt;
    minutes = *m;
  }
  if (*hours > 23 || minutes > 59) return std::nullopt;
  // Example: -0530 gives -(5*3600 + 30*60) = -19800.
  return sign * (*hours * 3600 + minutes * 60);
}

// Full ISO dates and date-times are the runtime's; the reduced dates YYYY and YYYY-MM (midnight
// UTC of their first day) are read here.
std::optional<CivilTime> readIso(std::string_view text, const Clock& clock) {
  // The runtime's reader gets the text first; only when it refuses is the text tried as a reduced
  // date.
  if (auto instant = parse_iso8601(text, clock)) return to_local(clock, *instant);
  Cursor c(text);
  Moment m;
  auto year = c.fixedDigits(4);
  if (!year) return std::nullopt;
  m.year = *year;
  if (c.eat('-')) {
    auto month = c.fixedDigits(2);
    if (!month) return std::nullopt;
    m.month = *month;
  }
  // Anything after YYYY or YYYY-MM, such as a day, refuses the text here so the English reader can
  // try it.
  if (!c.done()) return std::nullopt;
  // Reduced dates are midnight UTC, not local time.
  m.zoneOffsetSeconds = 0;
  return localTimeOf(m, clock);
}

// A bare number with its digit count. The count, not only the value, decides later whether it can
// be a day or month (at most two digits) and whether a year gets a century added.
struct Number {
  std::int64_t value;
  int digits;
};

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kWeekdays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

struct ZoneName {
  const char* name;
  int hours;
};
constexpr ZoneName kZones[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
                               {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};

std::optional<CivilTime> readEnglish(std::string_view text, const Clock& clock) {
  Cursor c(text);
  std::vector<Number> numbers;
  int namedMonth = 0;
  bool hasTime = false;
  bool zoneWord = false;
  int meridiem = 0;  // 1 am, 2 pm
  Moment m;
  // Every character must be a separator, part of a parenthesised comment, a number, a time, a
  // known word or an offset; anything else refuses the whole text.
  while (!c.done()) {
    char ch = c.peek();
    if (ch == ' ' || ch == ',' || ch == '\t' || ch == '/' || ch == '.') {
      c.skip();
    } else if (ch == '(') {
      // A comment such as the zone's long name.
      int depth = 0;
      // Nested parentheses are counted; an unclosed comment runs to the end of the text.
      do {
        if (c.peek() == '(') ++depth;
        if (c.peek() == ')') --depth;
        c.skip();
      } while (!c.done() && depth > 0);
    } else if (isDigit(ch)) {
      std::int64_t value = 0;
      int digits = 0;
      while (isDigit(c.peek())) {
        // Ten or more digits refuse the text, so value stays below one billion.
        if (++digits > 9) return std::nullopt;
        value = value * 10 + (c.peek() - '0');
        c.skip();
      }
      if (c.peek() == ':') {
        // Only one time is allowed, and its hour has at most two digits.
        if (hasTime || digits > 2) return std::nullopt;
        c.skip();
        auto minute = c.fixedDigits(2);
        if (!minute) return std::nullopt;
        m.hour = static_cast<int>(value);
        m.minute = *minute;
        if (c.eat(':')) {
          auto second = c.fixedDigits(2);
          if (!second) return std::nullopt;
          m.second = *second;
          // Fractional seconds are skipped only when a digit follows the dot; a dot alone is left
          // to the separator branch.
          if (c.peek() == '.' && isDigit(c.peek(1))) {
            c.skip();
            while (isDigit(c.peek())) c.skip();
          }
        }
        hasTime = true;
      } else {
        // A fourth bare number refuses the text.
        if (numbers.size() == 3) return std::nullopt;
        numbers.push_back({value, digits});
      }
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      std::string word;
      while ((lower(c.peek()) >= 'a' && lower(c.peek()) <= 'z')) {
        word += lower(c.peek());
        c.skip();
      }
      bool known = false;
      if (word.size() >= 3) {
        for (int i = 0; i < 12 && !known; ++i) {
          // Any word whose first three letters match a month counts as that month, so "March" and
          // longer words starting with "mar" all give 3; a second month word refuses the text.
          if (word.compare(0, 3, kMonths[i]) == 0) {
            if (namedMonth != 0) return std::nullopt;
            namedMonth = i + 1;
            known = true;
          }
        }
        // Weekdays match by their first three letters and are otherwise ignored.
        for (const char* day : kWeekdays) known = known || word.compare(0, 3, day) == 0;
      }
      if (word == "am" || word == "pm") {
        if (!hasTime || meridiem != 0) return std::nullopt;
        meridiem = word == "am" ? 1 : 2;
        known = true;
      }
      for (const ZoneName& zone : kZones) {
        if (word == zone.name) {
          // A second zone word refuses the text, as does a zone word after a numeric offset.
          if (m.zoneOffsetSeconds) return std::nullopt;
          m.zoneOffsetSeconds = zone.hours * 3600;
          zoneWord = true;
          known = true;
        }
      }
      if (!known) return std::nullopt;
    } else if (ch == '+' || ch == '-') {
      c.skip();
      // A sign followed by digits is an offset only after a time or a zone word. Otherwise '-' is
      // skipped like a separator, as in 29-May-1947, and '+' refuses the text.
      if ((hasTime || zoneWord) && isDigit(c.peek())) {
        int sign = ch == '-' ? -1 : 1;
        auto offset = readOffset(c, sign);
        if (!offset) return std::nullopt;
        // "GMT+0200": the offset refines the zone word.
        m.zoneOffsetSeconds = *offset;
        zoneWord = false;
      } else if (ch == '+') {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }

  Number year{0, 0};
  if (namedMonth != 0) {
    m.month = namedMonth;
    if (numbers.size() == 1) {
      // With a named month and one number, that number must be the year. A value of up to two
      // digits and at most 31 could be a day, so "May 29" is refused while "May 1947" becomes May
      // 1.
      if (numbers[0].digits < 3 && numbers[0].value <= 31) return std::nullopt;  // no year
      year = numbers[0];
      m.day = 1;
    } else if (numbers.size() == 2) {
      // With two numbers, the first is the day if it has one or two digits and lies in 1..31, as
      // in "29 May 1947" and "May 29, 1947"; otherwise the second is, as in "1947 May 29".
      bool firstIsDay = numbers[0].digits <= 2 && numbers[0].value >= 1 && numbers[0].value <= 31;
      const Number& day = firstIsDay ? numbers[0] : numbers[1];
      year = firstIsDay ? numbers[1] : numbers[0];
      if (day.digits > 2) return std::nullopt;
      m.day = static_cast<int>(day.value);
    } else {
      return std::nullopt;
    }
  } else {
    if (numbers.size() != 3) return std::nullopt;
    // Three bare numbers are year/month/day when the first has three or more digits, else
    // month/day/year, so 05/29/1947 is May 29.
    bool yearFirst = numbers[0].digits >= 3;
    year = yearFirst ? numbers[0] : numbers[2];
    const Number& month = yearFirst ? numbers[1] : numbers[0];
    const Number& day = yearFirst ? numbers[2] : numbers[1];
    if (month.digits > 2 || day.digits > 2) return std::nullopt;
    m.month = static_cast<int>(month.value);
    m.day = static_cast<int>(day.value);
  }
  m.year = year.value;
  // Years of one or two digits get a century: 47 becomes 1947, 49 becomes 2049 and 0 becomes 2000.
  if (year.digits <= 2) m.year += year.value < 50 ? 2000 : 1900;

  if (meridiem != 0) {
    // With AM/PM the hour must be 1..12; 12 AM becomes hour 0 and 1 PM becomes 13.
    if (m.hour < 1 || m.hour > 12) return std::nullopt;
    if (meridiem == 1 && m.hour == 12) m.hour = 0;
    if (meridiem == 2 && m.hour < 12) m.hour += 12;
  }
  return localTimeOf(m, clock);
}

}  // namespace

std::optional<CivilTime> readDateText(std::string_view text, const Clock& clock) {
  if (text.empty()) return std::nullopt;
  if (auto iso = readIso(text, clock)) return iso;
  return readEnglish(text, clock);
}

}  // namespace vx::core::gdt
