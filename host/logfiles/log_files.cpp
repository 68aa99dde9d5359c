/*
 * Maps local dates to log file names and back, formats log lines, lists saved log files and picks
 * those retention expires. log_file_date accepts the names log_file_name writes for four-digit
 * years, so one pattern decides what is listed and what is deleted.
 */
#include "host/logfiles/log_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vx::host {

namespace {

constexpr std::string_view kPrefix = "velantrix-bridge-";
constexpr std::string_view kSuffix = ".log";

std::string date_text(const core::CivilTime& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
long long day_number(const core::CivilTime& date) {
  // Hours from the epoch to midnight of the date, divided by 24: 1970-01-03 gives 48 hours, day 2.
  return std::chrono::duration_cast<std::chrono::hours>(
             core::from_utc(core::CivilTime{date.year, date.month, date.day}).time_since_epoch())
             .count() /
         24;
}

}  // namespace

int log_retention_days(const char* value) {
  if (!value || !*value) return kDefaultLogRetentionDays;
  char* end = nullptr;
  long days = std::strtol(value, &end, 10);
  // strtol skips leading spaces, but trailing text such as "14d" leaves `end` short of the
  // terminator and keeps the default, as do negatives and values above 3650.
  if (*end != '\0' || days < 0 || days > 3650) return kDefaultLogRetentionDays;
  return static_cast<int>(days);
}

std::string log_file_name(const core::CivilTime& local_date) {
  return std::string(kPrefix) + date_text(local_date) + std::string(kSuffix);
}

std::optional<core::CivilTime> log_file_date(std::string_view name) {
  // The prefix is 17 bytes and the suffix 4, so only 31-byte names can match; date positions 4 and
  // 7 must be dashes, the rest digits.
  if (name.size() != kPrefix.size() + 10 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  std::string_view date = name.substr(kPrefix.size(), 10);
  for (std::size_t i = 0; i < date.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    return std::atoi(std::string(date.substr(at, length)).c_str());
  };
  core::CivilTime parsed{number(0, 4), number(5, 2), number(8, 2)};
  if (parsed.month < 1 || parsed.month > 12 || parsed.day < 1 || parsed.day > 31) return std::nullopt;
  return parsed;
}

std::string log_file_line(const core::CivilTime& local_date, const core::LogEntry& entry) {
  return date_text(local_date) + " " + core::logLine(entry);
}

std::vector<std::filesystem::path> saved_log_files(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With an error code, an unreadable directory gives an empty iteration and so an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    if (log_file_date(entry.path().filename().string()) && entry.is_regular_file(error)) files.push_back(entry.path());
  // The date in the name is zero-padded: name order is day order.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> expired_log_files(const std::vector<std::string>& file_names, const core::CivilTime& today,
                                           int retention_days) {
  std::vector<std::string> expired;
  // With 14 retention days the first kept day is today minus 13: today's file and the 13 before
  // stay, older ones are returned.
  const long long first_kept = day_number(today) - (retention_days - 1);
  for (const std::string& name : file_names)
    if (auto date = log_file_date(name); date && day_number(*date) < first_kept) expired.push_back(name);
  return expired;
}

}  // namespace vx::host
