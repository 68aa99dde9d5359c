#pragma once

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app/log_level.h"
#include "core/runtime/clock.h"

namespace vx::core {

// One line of the activity log.
struct LogEntry {
  std::string id;         // a random version-4 UUID, the entry's identity in the list
  std::string timestamp;  // local wall-clock time of creation, "HH:MM:SS"
  std::string text;
  LogLevel type = LogLevel::info;

  // {"id","timestamp","text","type"}
  nlohmann::ordered_json toJson() const;
  // An entry as toJson() wrote it; fields that are missing or of the wrong type stay empty
  // (an unknown level reads as info).
  static LogEntry fromJson(const nlohmann::json& json);
};

// The activity log the operator sees: newest entry first, at most 50 entries, in memory only
// (every run starts empty). Core thread only.
class ActivityLog {
 public:
  static constexpr std::size_t kCapacity = 50;

  explicit ActivityLog(const Clock& clock) : clock_(clock) {}

  // Puts a new entry at the top (dropping the oldest beyond the capacity) and returns it.
  const LogEntry& add(std::string text, LogLevel level = LogLevel::info);
  void clear() { entries_.clear(); }

  const std::deque<LogEntry>& entries() const { return entries_; }
  // The entries as a JSON list, newest first.
  nlohmann::ordered_json toJson() const;

 private:
  const Clock& clock_;
  std::deque<LogEntry> entries_;
};

// "[HH:MM:SS] level: text": one entry as a line of the headless bridge's output and of
// `velantrix-bridge log`.
std::string logLine(const LogEntry& entry);

// "HH:MM:SS" of the local time at `instant`.
std::string localClockText(const Clock& clock, Clock::WallTime instant);

}  // namespace vx::core
