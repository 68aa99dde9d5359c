#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/app/storage_like.h"
#include "core/runtime/clock.h"
#include "core/sync/export_journal.h"
#include "core/sync/processed_keys_store.h"

namespace vx::core {

struct ExportRetry {
  int failedAttempts = 0;
  std::optional<SectionedExportProgress> progress;
};

// What every export of the process shares, kept by the application for the life of the process
// and handed to every session-feed instance (also to one that was stopped while its export is
// still running): the one replay store, the exports under way, the failed write attempts per
// session, and the export file clock. Lives on the core thread; no locks.
class SessionExportState {
 public:
  SessionExportState(StorageLike* storage, const Clock& clock, ProcessedKeysStoreSettings settings = {})
      : processedKeys(storage, clock, std::move(settings)), journal(storage, clock) {}
  SessionExportState(const SessionExportState&) = delete;
  SessionExportState& operator=(const SessionExportState&) = delete;

  ProcessedKeysStore processedKeys;
  // Sections of exports under way already written, kept across restarts.
  ExportJournal journal;
  // Session ids and event keys of the exports between their start and their end.
  std::set<std::string, std::less<>> inFlight;
  // Failed write attempts per session id; only in memory.
  std::map<std::string, ExportRetry, std::less<>> retries;
  // When the outcome of a session was last sent to the cloud (steady time), so a lost update
  // is repeated at most once a minute.
  std::map<std::string, Clock::SteadyTime, std::less<>> outcomeSentAt;

  // The {ms} of a new export file name from a clock reading: strictly increasing within the
  // process, so two exports in the same millisecond never share a name.
  std::int64_t nextFileMs(std::int64_t reading) {
    last_file_ms_ = reading > last_file_ms_ ? reading : last_file_ms_ + 1;
    return last_file_ms_;
  }

  // Expires with this object. When the bridge ends, an export still waiting (for a file write or
  // its status update) is destroyed with the core thread's queue, after the application and this
  // state are gone: what it would undo here then is checked against this first.
  std::weak_ptr<const void> lifetime() const { return alive_; }

 private:
  std::int64_t last_file_ms_ = 0;
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

}  // namespace vx::core
