/*
 * Reports the GDT files of one directory through the report callback, and remembers each reported
 * regular file's size and modification time by path. handle() works from watcher notifications and
 * scan() from a full listing; both change the record under mutex_. They collect what to raise and
 * call raise() only after the lock is released. raise() repairs the path's UTF-8 and swallows
 * whatever the callback throws.
 */
#include "host/commands/gdt_file_reporter.h"

#include <unordered_set>
#include <vector>

#include "core/crypto/utf8_text.h"
#include "host/commands/gdt_paths.h"
#include "host/files/file_system.h"
#include "host/watcher/directory_entries.h"

namespace vx::host {

GdtFileReporter::GdtFileReporter(std::string directory, GdtFileReport report)
    : directory_(std::move(directory)), report_(std::move(report)) {}

// The listeners cannot be told about a failed report, and one lost report must not stop the others.
void GdtFileReporter::raise(const std::string& path) const {
  try {
    report_(core::repairUtf8(path));
  } catch (...) {
  }
}

void GdtFileReporter::handle(const WatchNotification& notification) {
  using Kind = WatchNotification::Kind;
  switch (notification.kind) {
    case Kind::Error:
      return;
    case Kind::Overflow:
    case Kind::RescanDue:
      return rescan();
    default:
      break;
  }
  for (const std::string& path : notification.paths) {
    const std::optional<EntryStamp> now = stamp_of(path);
    {
      std::lock_guard lock(mutex_);
      if (now && now->regular) {
        // The stamp is recorded so that a later rescan finds the same size and time and does not
        // raise this file a second time.
        reported_.insert_or_assign(path, Stamp{now->size, now->mtime_ns});
      } else if (!now) {
        reported_.erase(path);
      }
    }
    // An existing GDT path is raised even when it is not a regular file. Such a path only leaves
    // the record unchanged.
    if (now && has_gdt_extension(path)) raise(path);
  }
}

void GdtFileReporter::report_waiting_files() { scan(Scan::everything); }

void GdtFileReporter::rescan() { scan(Scan::new_or_changed); }

void GdtFileReporter::scan(Scan which) {
  const std::optional<std::vector<std::string>> names = directory_entries(directory_);
  if (!names) return;
  std::vector<std::string> to_raise;
  std::unordered_set<std::string> present;
  for (const std::string& name : *names) {
    std::string path = join_entry_path(directory_, name);
    if (!has_gdt_extension(path)) continue;
    const std::optional<EntryStamp> now = stamp_of(path);
    if (!now || !now->regular) continue;
    const Stamp stamp{now->size, now->mtime_ns};
    std::lock_guard lock(mutex_);
    // A path seen for the first time is inserted. Otherwise it is marked changed when the stored
    // stamp differs: a stored {10, t1} against a current {12, t2} is changed, so new_or_changed
    // raises it.
    auto [it, inserted] = reported_.try_emplace(path, stamp);
    const bool changed = !inserted && !(it->second == stamp);
    it->second = stamp;
    present.insert(path);
    if (which == Scan::everything || inserted || changed) to_raise.push_back(std::move(path));
  }
  {
    // Files that are gone are forgotten: a new file under the same name is new. (One the listing
    // missed because it came meanwhile is kept.)
    std::lock_guard lock(mutex_);
    // An entry leaves the record only when this listing lacked it and the file no longer exists.
    std::erase_if(reported_,
                  [&](const auto& entry) { return !present.contains(entry.first) && !stamp_of(entry.first); });
  }
  // Raised after the lock is gone, so a slow or reentrant listener cannot block handle() on the
  // watcher's thread.
  for (const std::string& path : to_raise) raise(path);
}

}  // namespace vx::host
