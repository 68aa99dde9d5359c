#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/runtime/clock.h"

// How old a session record is: older than a day is exported with a warning, older than a week
// is never exported.
namespace vx::core {

inline constexpr std::int64_t SESSION_WARN_AGE_MS = 86400000;  // 24 hours
inline constexpr std::int64_t SESSION_STALE_MS = 604800000;    // 7 days

// The record's time in milliseconds since the Unix epoch: the first of `exportTimestamp`,
// `updatedAt`, `createdAt` that has a value (absent, null, false, 0 and the empty text have
// none). Only that value counts: when it cannot be read, there is no time. A number above 1e11
// is milliseconds, any other number seconds; a text is an ISO 8601 date or date-time. A time of
// zero or before gives nothing. `record` null (or not an object): nothing.
std::optional<std::int64_t> getSessionTimestampMs(const nlohmann::json& record, const Clock& clock);

// Whether more than 24 hours lie between the record's time and `nowMs`; no for a record without
// a time.
bool isSessionOlderThan24h(const nlohmann::json& record, std::int64_t nowMs, const Clock& clock);
bool isSessionOlderThan24h(const nlohmann::json& record, const Clock& clock);

// Whether more than `staleMs` lie between the record's time and `nowMs`; no for a record
// without a time.
bool isSessionStale(const nlohmann::json& record, std::int64_t staleMs, std::int64_t nowMs, const Clock& clock);
bool isSessionStale(const nlohmann::json& record, const Clock& clock);

}  // namespace vx::core
