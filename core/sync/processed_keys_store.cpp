/*
 * Keeps a list of processed keys, each with the millisecond time it was added and an optional
 * pending export outcome, mirrored as a JSON array under one storage key. The constructor loads
 * the list, dropping malformed and expired entries. add appends or replaces entries and writes the
 * list back. confirmOutcome clears outcomes so entries count as settled. Only settled entries are
 * capped by trim. Lookups ignore entries older than the TTL even while they are still in memory.
 */
#include "core/sync/processed_keys_store.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/runtime/diagnostics.h"

namespace vx::core {

namespace {

// An outcome needs an object with a string status. "synced" takes the string codes, skipping
// others; a missing list gives none. "failed" needs a string failureReason. Any other status
// yields no outcome, so the entry loads as settled.
std::optional<ExportOutcome> readOutcome(const nlohmann::json& entry) {
  auto it = entry.find("outcome");
  if (it == entry.end() || !it->is_object()) return std::nullopt;
  auto status = it->find("status");
  if (status == it->end() || !status->is_string()) return std::nullopt;
  if (*status == "synced") {
    std::vector<std::string> codes;
    if (auto list = it->find("exportedCodes"); list != it->end() && list->is_array()) {
      for (const auto& code : *list)
        if (code.is_string()) codes.push_back(code.get<std::string>());
    }
    return ExportOutcome::synced(std::move(codes));
  }
  if (*status == "failed") {
    auto reason = it->find("failureReason");
    if (reason == it->end() || !reason->is_string()) return std::nullopt;
    return ExportOutcome::failed(reason->get<std::string>());
  }
  return std::nullopt;
}

// Doubles are floored and clamped near the int64 range, so 1700000000000.9 becomes 1700000000000
// and 1e19 becomes the maximum.
std::int64_t readTs(const nlohmann::json& ts) {
  if (ts.is_number_integer()) return ts.get<std::int64_t>();
  if (ts.is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
  // Fractions (a clock of another writer) count by their whole milliseconds; beyond the range
  // of the wall clock they stay at its ends.
  double d = std::floor(ts.get<double>());
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

// An empty storage key, or a zero maxKeys or TTL, falls back to the defaults.
ProcessedKeysStore::ProcessedKeysStore(StorageLike* storage, const Clock& clock, ProcessedKeysStoreSettings settings)
    : storage_(storage),
      clock_(clock),
      storage_key_(settings.storageKey.empty() ? STORAGE_KEY_PROCESSED_EXPORTS : std::move(settings.storageKey)),
      max_keys_(settings.maxKeys == 0 ? MAX_PROCESSED_KEYS : settings.maxKeys),
      ttl_ms_(settings.ttlMs == 0 ? DEFAULT_KEY_TTL_MS : settings.ttlMs) {
  load();
}

std::int64_t ProcessedKeysStore::now() const { return unix_millis(clock_.now()); }

bool ProcessedKeysStore::valid(const ProcessedKeyEntry& entry, std::int64_t now) const {
  // now - ts <= ttl, written so that no subtraction can overflow for any stored ts.
  return entry.ts >= now - ttl_ms_;
}

// Scans linearly. An empty key never matches, and an expired entry is passed over even though it
// is still in the list.
const ProcessedKeyEntry* ProcessedKeysStore::find(std::string_view key, std::int64_t now) const {
  if (key.empty()) return nullptr;
  for (const auto& entry : entries_)
    if (entry.key == key && valid(entry, now)) return &entry;
  return nullptr;
}

// Any read, parse or shape failure leaves the list empty or partial without throwing; parse is
// called with exceptions off, so bad text gives a non-array and stops here.
void ProcessedKeysStore::load() {
  entries_.clear();
  if (!storage_) return;
  std::optional<std::string> text;
  try {
    text = storage_->getItem(storage_key_);
  } catch (const std::exception& e) {
    diagnostic(std::string("replay store: cannot read the stored list: ") + e.what());
    return;
  }
  if (!text || text->empty()) return;
  nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return;
  const std::int64_t at = now();
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto key = element.find("key");
    auto ts = element.find("ts");
    if (key == element.end() || !key->is_string() || ts == element.end() || !ts->is_number()) continue;
    ProcessedKeyEntry entry{key->get<std::string>(), readTs(*ts), readOutcome(element)};
    if (entry.key.empty() || !valid(entry, at)) continue;
    entries_.push_back(std::move(entry));
  }
  trim();
}

// Caps only entries without an outcome, dropping the earliest in list order. With max 3 and [A,
// B(pending), C, D, E], four are settled, so A goes and B is kept.
void ProcessedKeysStore::trim() {
  const auto settled = static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const ProcessedKeyEntry& e) { return !e.outcome; }));
  if (settled <= max_keys_) return;
  std::size_t excess = settled - max_keys_;
  std::vector<ProcessedKeyEntry> kept;
  kept.reserve(entries_.size() - excess);
  for (auto& entry : entries_) {
    if (excess > 0 && !entry.outcome) {
      --excess;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  entries_ = std::move(kept);
}

// A "failed" outcome writes failureReason and any other writes exportedCodes, matching what
// readOutcome accepts. The replace handler substitutes invalid UTF-8 instead of throwing.
void ProcessedKeysStore::store() {
  if (!storage_) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : entries_) {
    nlohmann::ordered_json item{{"key", entry.key}, {"ts", entry.ts}};
    if (entry.outcome) {
      nlohmann::ordered_json outcome{{"status", entry.outcome->status}};
      if (entry.outcome->status == "failed")
        outcome["failureReason"] = entry.outcome->failureReason;
      else
        outcome["exportedCodes"] = entry.outcome->exportedCodes;
      item["outcome"] = std::move(outcome);
    }
    list.push_back(std::move(item));
  }
  try {
    storage_->setItem(storage_key_, list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } catch (const std::exception& e) {
    // The list in memory still protects for the life of this object.
    diagnostic(std::string("replay store: the list was not stored: ") + e.what());
  }
}

bool ProcessedKeysStore::has(std::string_view key) const { return find(key, now()) != nullptr; }

void ProcessedKeysStore::add(std::string_view key, std::optional<ExportOutcome> outcome) {
  add({key}, std::move(outcome));
}

// All keys share one timestamp. A key already present is removed and re-added at the end, so list
// order follows the time of the last add. Expired entries are purged on the way. Empty keys are
// skipped, and when none remain nothing is trimmed or stored.
void ProcessedKeysStore::add(std::initializer_list<std::string_view> keys, std::optional<ExportOutcome> outcome) {
  const std::int64_t at = now();
  bool changed = false;
  for (std::string_view key : keys) {
    if (key.empty()) continue;
    std::erase_if(entries_, [&](const ProcessedKeyEntry& e) { return e.key == key || !valid(e, at); });
    entries_.push_back({std::string(key), at, outcome});
    changed = true;
  }
  if (!changed) return;
  trim();
  store();
}

// Returns only unexpired keys, in list order.
std::vector<std::string> ProcessedKeysStore::getKeys() const {
  const std::int64_t at = now();
  std::vector<std::string> keys;
  for (const auto& entry : entries_)
    if (valid(entry, at)) keys.push_back(entry.key);
  return keys;
}

// Memory is emptied even when removing the stored item fails.
void ProcessedKeysStore::clear() {
  entries_.clear();
  if (!storage_) return;
  try {
    storage_->removeItem(storage_key_);
  } catch (const std::exception& e) {
    diagnostic(std::string("replay store: the list was not removed: ") + e.what());
  }
}

std::optional<ExportOutcome> ProcessedKeysStore::pendingOutcome(std::string_view key) const {
  const ProcessedKeyEntry* entry = find(key, now());
  if (!entry) return std::nullopt;
  return entry->outcome;
}

// Keys without a pending outcome are ignored. A confirmed entry becomes settled and from then on
// counts toward the trim cap. The list is written only when an entry changed.
void ProcessedKeysStore::confirmOutcome(std::initializer_list<std::string_view> keys) {
  bool changed = false;
  for (auto& entry : entries_) {
    if (!entry.outcome) continue;
    if (std::find(keys.begin(), keys.end(), std::string_view(entry.key)) == keys.end()) continue;
    entry.outcome.reset();
    changed = true;
  }
  if (changed) store();
}

}  // namespace vx::core
