#include "core/gdt/gdt_date.h"

#include <array>

#include "core/gdt/date_reader.h"
#include "core/gdt/gdt_text.h"

namespace vx::core::gdt {

namespace {

std::string twoDigits(int n) { return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)}; }

std::string format(const CivilTime& date) {
  return twoDigits(date.day) + twoDigits(date.month) + std::to_string(date.year);
}

std::string today(const Clock& clock) { return format(to_local(clock, clock.now())); }

// Appends `part` left-padded with "0" to two characters; a longer part stays as it is.
void appendPadded(std::string& out, std::string_view part) {
  std::size_t units = utf16Length(part);
  if (units < 2) out.append(2 - units, '0');
  out.append(part);
}

// The three parts in the order day, month, year, each padded as the rules say.
std::string dayMonthYear(std::string_view day, std::string_view month, std::string_view year, bool twoDigitYear) {
  std::string out;
  out.reserve(day.size() + month.size() + year.size() + 4);
  appendPadded(out, day);
  appendPadded(out, month);
  if (twoDigitYear && utf16Length(year) == 2) out.append("20");
  out.append(year);
  return out;
}

// Splits at `sep` when the text holds exactly three parts, each trimmed.
std::optional<std::array<std::string_view, 3>> threeParts(std::string_view text, char sep) {
  std::array<std::string_view, 3> parts;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find(sep, start) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    parts[i] = trimGdtWhiteSpace(text.substr(start, end - start));
    start = end + 1;
  }
  if (parts[2].find(sep) != std::string_view::npos) return std::nullopt;
  return parts;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string formatGdtDate(Clock::WallTime value, const Clock& clock) { return format(to_local(clock, value)); }

std::string formatGdtDate(std::optional<std::string_view> input, const Clock& clock) {
  return input ? formatGdtDateText(*input, clock) : today(clock);
}

std::string formatGdtDateText(std::string_view input, const Clock& clock) {
  std::string_view text = trimGdtWhiteSpace(input);
  if (text.empty()) return today(clock);

  if (text.size() == 8 && isAllDigits(text)) {
    std::string_view century = text.substr(0, 2);
    int month = number(text.substr(4, 2));
    int day = number(text.substr(6, 2));
    if ((century == "19" || century == "20") && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
      // YYYYMMDD: the parts have their full widths, so turning them round is all there is to do.
      const char ddmmyyyy[8] = {text[6], text[7], text[4], text[5], text[0], text[1], text[2], text[3]};
      return std::string(ddmmyyyy, 8);
    }
    return std::string(text);
  }
  if (text.size() == 10 && text[2] == '.' && text[5] == '.' && isAllDigits(text.substr(0, 2)) &&
      isAllDigits(text.substr(3, 2)) && isAllDigits(text.substr(6))) {
    // DD.MM.YYYY, the usual form: nothing to pad or trim.
    const char ddmmyyyy[8] = {text[0], text[1], text[3], text[4], text[6], text[7], text[8], text[9]};
    return std::string(ddmmyyyy, 8);
  }
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && isAllDigits(text.substr(0, 4)) &&
      isAllDigits(text.substr(5, 2)) && isAllDigits(text.substr(8))) {
    // YYYY-MM-DD, as the dash rule below reads it without its splitting and padding.
    const char ddmmyyyy[8] = {text[8], text[9], text[5], text[6], text[0], text[1], text[2], text[3]};
    return std::string(ddmmyyyy, 8);
  }
  if (text.size() == 7 && isAllDigits(text)) {
    // DMMYYYY or DDMYYYY (no separator, so no rule below could take it first).
    std::string_view year = text.substr(3);
    if (number(text.substr(0, 2)) > 12) return dayMonthYear(text.substr(0, 2), text.substr(2, 1), year, false);
    return dayMonthYear(text.substr(0, 1), text.substr(1, 2), year, false);
  }
  if (text.size() >= 8 && text.size() <= 10) {
    // D.M.YYYY and its kin: one or two digits for day and month, four for the year, as the
    // dot rule below reads them without its splitting and trimming.
    std::size_t dot1 = text.find('.');
    std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 != std::string_view::npos && dot1 >= 1 && dot1 <= 2 && dot2 - dot1 >= 2 && dot2 - dot1 <= 3 &&
        text.size() - dot2 == 5 && isAllDigits(text.substr(0, dot1)) &&
        isAllDigits(text.substr(dot1 + 1, dot2 - dot1 - 1)) && isAllDigits(text.substr(dot2 + 1))) {
      char out[8] = {'0', '0', '0', '0', text[dot2 + 1], text[dot2 + 2], text[dot2 + 3], text[dot2 + 4]};
      out[2 - dot1] = text[0];
      out[1] = text[dot1 - 1];
      out[4 - (dot2 - dot1 - 1)] = text[dot1 + 1];
      out[3] = text[dot2 - 1];
      return std::string(out, 8);
    }
  }
  if (auto p = threeParts(text, '.')) {
    return dayMonthYear((*p)[0], (*p)[1], (*p)[2], true);
  }
  if (auto p = threeParts(text, '-'); p && utf16Length((*p)[0]) == 4) {
    // An ISO date with a time of day would otherwise land whole in the day position; the
    // date reader gives the day of that moment instead.
    if (!isAllDigits((*p)[2])) {
      if (auto date = readDateText(text, clock)) return format(*date);
    }
    return dayMonthYear((*p)[2], (*p)[1], (*p)[0], false);
  }
  if (auto p = threeParts(text, '/')) {
    if (utf16Length((*p)[0]) == 4) return dayMonthYear((*p)[2], (*p)[1], (*p)[0], false);
    return dayMonthYear((*p)[0], (*p)[1], (*p)[2], true);
  }
  if (auto date = readDateText(text, clock)) return format(*date);
  return today(clock);
}

}  // namespace vx::core::gdt
