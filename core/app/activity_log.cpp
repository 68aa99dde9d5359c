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

std::string localClockText(const Clock& clock, Clock::WallTime instant) {
  CivilTime local = to_local(clock, instant);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.hour, local.minute, local.second);
  return text;
}

}  // namespace vx::core
