#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/storage_like.h"
#include "core/runtime/clock.h"

namespace vx::core {

inline constexpr const char* STORAGE_KEY_PROCESSED_EXPORTS = "pvs_processed_export_keys_v2";
inline constexpr std::size_t MAX_PROCESSED_KEYS = 200;
inline constexpr std::int64_t DEFAULT_KEY_TTL_MS = 604800000;  // 7 days

// What a finished export told (or still has to tell) the cloud about its session: "synced" with
// the exported codes, or "failed" with a reason.
struct ExportOutcome {
  std::string status;
  std::vector<std::string> exportedCodes;  // for "synced"
  std::string failureReason;               // for "failed"

  static ExportOutcome synced(std::vector<std::string> codes) { return {"synced", std::move(codes), {}}; }
  static ExportOutcome failed(std::string reason) { return {"failed", {}, std::move(reason)}; }
  bool operator==(const ExportOutcome&) const = default;
};

// One entry of the replay list. `outcome` is kept while the cloud has not confirmed it.
struct ProcessedKeyEntry {
  std::string key;
  std::int64_t ts = 0;  // milliseconds since the Unix epoch, time of the last add
  std::optional<ExportOutcome> outcome;
};

struct ProcessedKeysStoreSettings {
  std::string storageKey;   // empty: STORAGE_KEY_PROCESSED_EXPORTS
  std::size_t maxKeys = 0;  // 0: MAX_PROCESSED_KEYS
  std::int64_t ttlMs = 0;   // 0: DEFAULT_KEY_TTL_MS
};

// The durable list of finished exports that keeps a session from reaching the PVS twice: keys
// (session ids and event keys) valid for a lifetime counted from their last add, at most
// `maxKeys` of them, the newest kept — counting only entries with nothing left to report: an
// entry whose outcome the cloud has not confirmed is never dropped for room (only by its
// lifetime), since its record is still listed as completed and without the entry the next
// delivery would export it again. Every change is written through to the storage at once,
// so a store created later (the next start of the bridge) begins with everything added before.
// Without a storage it works in memory only.
//
// Stored form: a JSON array, oldest first, of {"key":…,"ts":…} written without white space; an
// entry whose outcome the cloud has not confirmed yet also carries "outcome" (status and codes
// or reason), which older readers pass over.
//
// One object per process: two objects on the same storage key would overwrite each other's
// writes. Not thread-safe; the core thread owns it.
class ProcessedKeysStore {
 public:
  // Loads the stored list at once: unreadable data and malformed or expired entries are dropped
  // without a message, and of the rest the newest `maxKeys` are kept. Nothing is rewritten.
  ProcessedKeysStore(StorageLike* storage, const Clock& clock, ProcessedKeysStoreSettings settings = {});

  // Whether a valid entry with exactly this key exists (never for the empty key).
  bool has(std::string_view key) const;
  // Records the key as processed now (moving it to the end if present) and stores the list. An
  // empty key does nothing. A failure to store is ignored: the key then protects only for the
  // life of this object.
  void add(std::string_view key, std::optional<ExportOutcome> outcome = std::nullopt);
  // The same for several keys in this order, stored with one write.
  void add(std::initializer_list<std::string_view> keys, std::optional<ExportOutcome> outcome = std::nullopt);
  // The keys of the valid entries, oldest first.
  std::vector<std::string> getKeys() const;
  // Forgets every entry and removes the stored list (failures ignored).
  void clear();

  // The outcome a valid entry still has to report to the cloud.
  std::optional<ExportOutcome> pendingOutcome(std::string_view key) const;
  // The cloud took the outcome of these keys: it is no longer kept (their time is unchanged).
  void confirmOutcome(std::initializer_list<std::string_view> keys);

  const std::string& storageKey() const { return storage_key_; }
  std::size_t maxKeys() const { return max_keys_; }
  std::int64_t ttlMs() const { return ttl_ms_; }

 private:
  std::int64_t now() const;
  bool valid(const ProcessedKeyEntry& entry, std::int64_t now) const;
  const ProcessedKeyEntry* find(std::string_view key, std::int64_t now) const;
  void load();
  void store();
  // Drops the oldest entries with nothing left to report beyond `max_keys_` of them.
  void trim();

  StorageLike* storage_;
  const Clock& clock_;
  std::string storage_key_;
  std::size_t max_keys_;
  std::int64_t ttl_ms_;
  std::vector<ProcessedKeyEntry> entries_;  // oldest first
};

}  // namespace vx::core
