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

// Left-padded with "0" to two characters; a longer part stays as it is.
std::string padded(std::string_view part) {
  std::size_t units = utf16Length(part);
  return units >= 2 ? std::string(part) : std::string(2 - units, '0') + std::string(part);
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

std::string dayFirstYear(std::string_view year) {
  return utf16Length(year) == 2 ? "20" + std::string(year) : std::string(year);
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string formatGdtDate(Clock::WallTime value, const Clock& clock) { return format(to_local(clock, value)); }

std::string formatGdtDate(std::optional<std::string_view> input, const Clock& clock) {
  if (!input) return today(clock);
  std::string_view text = trimGdtWhiteSpace(*input);
  if (text.empty()) return today(clock);

  if (text.size() == 8 && isAllDigits(text)) {
    std::string_view century = text.substr(0, 2);
    int month = number(text.substr(4, 2));
    int day = number(text.substr(6, 2));
    if ((century == "19" || century == "20") && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
      return std::string(text.substr(6, 2)) + std::string(text.substr(4, 2)) + std::string(text.substr(0, 4));
    }
    return std::string(text);
  }
  if (auto p = threeParts(text, '.')) {
    return padded((*p)[0]) + padded((*p)[1]) + dayFirstYear((*p)[2]);
  }
  if (auto p = threeParts(text, '-'); p && utf16Length((*p)[0]) == 4) {
    // An ISO date with a time of day would otherwise land whole in the day position; the
    // date reader gives the day of that moment instead.
    if (!isAllDigits((*p)[2])) {
      if (auto date = readDateText(text, clock)) return format(*date);
    }
    return padded((*p)[2]) + padded((*p)[1]) + std::string((*p)[0]);
  }
  if (auto p = threeParts(text, '/')) {
    if (utf16Length((*p)[0]) == 4) return padded((*p)[2]) + padded((*p)[1]) + std::string((*p)[0]);
    return padded((*p)[0]) + padded((*p)[1]) + dayFirstYear((*p)[2]);
  }
  if (text.size() == 7 && isAllDigits(text)) {
    std::string_view year = text.substr(3);
    if (number(text.substr(0, 2)) > 12) return std::string(text.substr(0, 2)) + padded(text.substr(2, 1)) + std::string(year);
    return padded(text.substr(0, 1)) + std::string(text.substr(1, 2)) + std::string(year);
  }
  if (auto date = readDateText(text, clock)) return format(*date);
  return today(clock);
}

}  // namespace vx::core::gdt
