/*
 * Creates activity-log entries, turns them into JSON and reads them back, and keeps the bounded
 * list with the newest entry first. ActivityLog::add gives each entry a fresh UUID and the clock's
 * local "HH:MM:SS", then puts it at the front and trims the back. The list's JSON and logLine
 * therefore read the same entries, newest first.
 */
#include "core/app/activity_log.h"

#include <cstdio>

#include "core/runtime/uuid.h"

namespace vx::core {

nlohmann::ordered_json LogEntry::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = id;
  json["timestamp"] = timestamp;
  json["text"] = text;
  json["type"] = std::string(logLevelName(type));
  return json;
}

LogEntry LogEntry::fromJson(const nlohmann::json& json) {
  auto text = [&](const char* key) {
    // A document that is not an object, a missing key and a non-string value all give an empty
    // string. No lookup can fail.
    auto it = json.is_object() ? json.find(key) : json.end();
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  LogEntry entry{text("id"), text("timestamp"), text("text"), LogLevel::info};
  std::string type = text("type");
  // The type starts as info and changes only when the name matches success, warning or error, so
  // an absent or unknown type stays info.
  for (LogLevel level : {LogLevel::success, LogLevel::warning, LogLevel::error})
    if (type == logLevelName(level)) entry.type = level;
  return entry;
}

const LogEntry& ActivityLog::add(std::string text, LogLevel level) {
  entries_.push_front(LogEntry{randomUuidV4(), localClockText(clock_, clock_.now()), std::move(text), level});
  while (entries_.size() > kCapacity) entries_.pop_back();
  return entries_.front();
}

nlohmann::ordered_json ActivityLog::toJson() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const LogEntry& entry : entries_) list.push_back(entry.toJson());
  return list;
}

std::string logLine(const LogEntry& entry) {
  return "[" + entry.timestamp + "] " + std::string(logLevelName(entry.type)) + ": " + entry.text;
}

std::string localClockText(const Clock& clock, Clock::WallTime instant) {
  CivilTime local = to_local(clock, instant);
  // Sixteen bytes hold "HH:MM:SS" and its terminator; snprintf truncates instead of overrunning if
  // a field ever prints more digits.
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.hour, local.minute, local.second);
  return text;
}

}  // namespace vx::core
