#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/app/storage_like.h"
#include "core/runtime/clock.h"

namespace vx::core {

// A sectioned export under way: the sections already in the export directory and the {ms} they
// were written under, so the next attempt adds only the missing ones.
struct SectionedExportProgress {
  std::string eventKey;  // the record state the sections belong to
  std::int64_t fileMs = 0;
  std::set<std::size_t> writtenSections;  // indices from 0
};

// The progress of sectioned exports, kept in the persistent store beside the replay store
// (under "pvs_export_journal_v1": an object of session id → {"eventKey", "fileMs", "written",
// "ts"}), so that a bridge that ends between two section files — killed, or the machine off —
// writes after its restart only the sections the PVS has not got yet, under the same {ms}, and
// one that ends after its last file writes none again. An entry goes when its export ends
// (exported or failed for good); entries older than the replay store's lifetime are dropped on
// load. A store that cannot be written costs only this protection: the export goes on.
class ExportJournal {
 public:
  static constexpr std::string_view kStorageKey = "pvs_export_journal_v1";

  ExportJournal(StorageLike* storage, const Clock& clock);

  std::optional<SectionedExportProgress> find(std::string_view sessionId) const;
  // Called after each section file is written.
  void record(const std::string& sessionId, const SectionedExportProgress& progress);
  void forget(std::string_view sessionId);

 private:
  struct Entry {
    SectionedExportProgress progress;
    std::int64_t ts = 0;
  };
  void save();

  StorageLike* storage_;
  const Clock& clock_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vx::core
