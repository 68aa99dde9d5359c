/*
 * Loads the stored journal once at construction, keeping only well-formed entries younger than
 * DEFAULT_KEY_TTL_MS, then serves find() from the in-memory map. record() and forget() change that
 * map and rewrite the whole stored object through save(). Storage failures are only logged, so the
 * journal keeps working in memory.
 */
#include "core/sync/export_journal.h"

#include <nlohmann/json.hpp>

#include "core/runtime/diagnostics.h"
#include "core/runtime/json_nesting.h"
#include "core/sync/processed_keys_store.h"

namespace vx::core {

ExportJournal::ExportJournal(StorageLike* storage, const Clock& clock) : storage_(storage), clock_(clock) {
  // Without a store the journal lives in memory only; save() returns early for the same reason.
  if (!storage_) return;
  std::optional<std::string> text;
  try {
    text = storage_->getItem(kStorageKey);
  } catch (const StorageError& e) {
    diagnostic(std::string("export journal: ") + e.what());
  }
  if (!text || !jsonNestingWithin(*text)) return;
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so yields
  // an empty journal.
  const nlohmann::json stored = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) return;
  const std::int64_t now = unix_millis(clock_.now());
  for (const auto& [sessionId, value] : stored.items()) {
    if (!value.is_object()) continue;
    Entry entry;
    entry.ts = value.value("ts", std::int64_t{0});
    // A missing "ts" reads as 0, so such an entry counts as old and is dropped.
    if (now - entry.ts > DEFAULT_KEY_TTL_MS) continue;
    entry.progress.eventKey = value.value("eventKey", "");
    entry.progress.fileMs = value.value("fileMs", std::int64_t{0});
    if (auto written = value.find("written"); written != value.end() && written->is_array())
      for (const auto& index : *written)
        if (index.is_number_unsigned()) entry.progress.writtenSections.insert(index.get<std::size_t>());
    // An entry without event key or positive {ms} cannot resume an export and is skipped.
    if (entry.progress.eventKey.empty() || entry.progress.fileMs <= 0) continue;
    entries_.emplace(sessionId, std::move(entry));
  }
}

std::optional<SectionedExportProgress> ExportJournal::find(std::string_view sessionId) const {
  auto it = entries_.find(sessionId);
  if (it == entries_.end()) return std::nullopt;
  return it->second.progress;
}

void ExportJournal::record(const std::string& sessionId, const SectionedExportProgress& progress) {
  // Each record refreshes "ts", so an export that keeps progressing is not expired on the next
  // load.
  entries_[sessionId] = Entry{progress, unix_millis(clock_.now())};
  save();
}

void ExportJournal::forget(std::string_view sessionId) {
  auto it = entries_.find(sessionId);
  // An unknown id leaves the store untouched.
  if (it == entries_.end()) return;
  entries_.erase(it);
  save();
}

void ExportJournal::save() {
  if (!storage_) return;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [sessionId, entry] : entries_) {
    out[sessionId] = {{"eventKey", entry.progress.eventKey},
                      {"fileMs", entry.progress.fileMs},
                      {"written", entry.progress.writtenSections},
                      {"ts", entry.ts}};
  }
  try {
    // An empty journal removes the key rather than storing "{}"; the replace handler keeps invalid
    // UTF-8 in ids from throwing.
    if (entries_.empty()) storage_->removeItem(kStorageKey);
    else storage_->setItem(kStorageKey, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const StorageError& e) {
    diagnostic(std::string("export journal: ") + e.what());
  }
}

}  // namespace vx::core
