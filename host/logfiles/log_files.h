#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/activity_log.h"
#include "core/runtime/clock.h"

namespace vx::host {

// The activity log on disk: one file per local calendar day, "velantrix-bridge-2026-12-17.log",
// in the log directory; each line "2026-12-17 [14:05:09] error: text". Naming and formatting
// only, no I/O.

// Days the files are kept when nothing else is said.
inline constexpr int kDefaultLogRetentionDays = 14;
// The environment variable that sets the days (0 to 3650; 0: no log on disk).
inline constexpr const char* kLogDaysVariable = "VELANTRIX_LOG_DAYS";

// Linux: $XDG_STATE_HOME/velantrix-bridge (absolute values only), else
// ~/.local/state/velantrix-bridge. Windows: %LOCALAPPDATA%\Velantrix\PVS Bridge\logs.
std::filesystem::path log_directory();

// The days to keep from the value of VELANTRIX_LOG_DAYS (nullptr: unset). A value that is not a
// whole number from 0 to 3650 keeps the default.
int log_retention_days(const char* value);

// "velantrix-bridge-YYYY-MM-DD.log" of a local date.
std::string log_file_name(const core::CivilTime& local_date);

// The date a log file name stands for; nothing for any other name.
std::optional<core::CivilTime> log_file_date(std::string_view file_name);

// The line of `entry` in the file of `local_date` (without "\n").
std::string log_file_line(const core::CivilTime& local_date, const core::LogEntry& entry);

// The log files in `directory`, oldest day first (full paths); none when it cannot be read.
std::vector<std::filesystem::path> saved_log_files(const std::filesystem::path& directory);

// Of `file_names`, the log files to delete on `today` so that only the files of the last
// `retention_days` days (today included) stay. Other names are never listed.
std::vector<std::string> expired_log_files(const std::vector<std::string>& file_names, const core::CivilTime& today,
                                           int retention_days);

}  // namespace vx::host
