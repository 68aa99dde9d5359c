/*
 * Finds a session record's time from its first time field with a value and tests its age against a
 * limit; the 24-hour and stale checks differ only in the limit, and the overloads without `nowMs`
 * read the clock.
 */
#include "core/sync/session_age.h"

#include "core/cloud/session_records.h"
#include "core/gdt/json_text.h"

namespace vx::core {

std::optional<std::int64_t> getSessionTimestampMs(const nlohmann::json& record, const Clock& clock) {
  if (!record.is_object()) return std::nullopt;
  for (const char* field : {"exportTimestamp", "updatedAt", "createdAt"}) {
    auto it = record.find(field);
    if (it == record.end() || !gdt::jsonIsTruthy(*it)) continue;
    auto ms = readSessionTimeMs(*it, clock);
    // The first field with a value decides: {"exportTimestamp":0,"updatedAt":"bad"} skips the zero
    // but stops at the unreadable updatedAt, never trying createdAt.
    if (!ms || *ms <= 0) return std::nullopt;
    return ms;
  }
  return std::nullopt;
}

namespace {

// now - time > limit, without overflow for times far in the past or future.
bool olderThan(const nlohmann::json& record, std::int64_t limitMs, std::int64_t nowMs, const Clock& clock) {
  auto time = getSessionTimestampMs(record, clock);
  if (!time) return false;
  // Subtracted in 128 bits so a time far from now cannot wrap around.
  return static_cast<__int128>(nowMs) - *time > limitMs;
}

}  // namespace

bool isSessionOlderThan24h(const nlohmann::json& record, std::int64_t nowMs, const Clock& clock) {
  return olderThan(record, SESSION_WARN_AGE_MS, nowMs, clock);
}

bool isSessionOlderThan24h(const nlohmann::json& record, const Clock& clock) {
  return isSessionOlderThan24h(record, unix_millis(clock.now()), clock);
}

bool isSessionStale(const nlohmann::json& record, std::int64_t staleMs, std::int64_t nowMs, const Clock& clock) {
  return olderThan(record, staleMs, nowMs, clock);
}

bool isSessionStale(const nlohmann::json& record, const Clock& clock) {
  return isSessionStale(record, SESSION_STALE_MS, unix_millis(clock.now()), clock);
}

}  // namespace vx::core
