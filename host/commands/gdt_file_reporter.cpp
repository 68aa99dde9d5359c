#include "host/commands/gdt_file_reporter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/crypto/utf8_text.h"
#include "host/commands/gdt_paths.h"

namespace vx::host {

namespace {

// Follows symbolic links: a link to a file counts as that file, a dangling link as nothing.
bool exists_now(const std::string& path, struct stat* info) { return ::stat(path.c_str(), info) == 0; }

}  // namespace

GdtFileReporter::GdtFileReporter(std::string directory, EventSink window)
    : directory_(std::move(directory)), window_(std::move(window)) {}

// The page cannot be told about a failed event, and one lost report must not stop the others.
void GdtFileReporter::raise(const std::string& path) const {
  try {
    window_(kGdtFileCreatedEvent, Json(core::repairUtf8(path)));
  } catch (...) {
  }
}

void GdtFileReporter::handle(const WatchNotification& notification) {
  using Kind = WatchNotification::Kind;
  switch (notification.kind) {
    case Kind::Error: return;
    case Kind::Overflow:
    case Kind::RescanDue: return rescan();
    default: break;
  }
  for (const std::string& path : notification.paths) {
    struct stat info;
    const bool exists = exists_now(path, &info);
    {
      std::lock_guard lock(mutex_);
      if (exists && S_ISREG(info.st_mode)) {
        reported_.insert_or_assign(path, Stamp{info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec});
      } else if (!exists) {
        reported_.erase(path);
      }
    }
    if (exists && has_gdt_extension(path)) raise(path);
  }
}

void GdtFileReporter::report_waiting_files() { scan(Scan::everything); }

void GdtFileReporter::rescan() { scan(Scan::new_or_changed); }

void GdtFileReporter::scan(Scan which) {
  DIR* listing = ::opendir(directory_.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> to_raise;
  std::unordered_set<std::string> present;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = join_entry_path(directory_, entry->d_name);
    struct stat info;
    if (!exists_now(path, &info) || !S_ISREG(info.st_mode) || !has_gdt_extension(path)) continue;
    const Stamp stamp{info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    std::lock_guard lock(mutex_);
    auto [it, inserted] = reported_.try_emplace(path, stamp);
    const bool changed = !inserted && !(it->second == stamp);
    it->second = stamp;
    present.insert(path);
    if (which == Scan::everything || inserted || changed) to_raise.push_back(std::move(path));
  }
  ::closedir(listing);
  {
    // Files that are gone are forgotten: a new file under the same name is new. (One the listing
    // missed because it came meanwhile is kept.)
    std::lock_guard lock(mutex_);
    std::erase_if(reported_, [&](const auto& entry) {
      struct stat info;
      return !present.contains(entry.first) && !exists_now(entry.first, &info);
    });
  }
  for (const std::string& path : to_raise) raise(path);
}

}  // namespace vx::host
