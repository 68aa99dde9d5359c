#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "host/commands/event_sink.h"
#include "host/watcher/directory_watcher.h"

namespace vx::host {

// Reports (gdt-file-created) the GDT files of one inbound directory: for every path a
// notification names that exists and has the GDT extension (whatever the kind of change), for
// the regular GDT files lying there when the watch starts, and for what a rescan finds after a
// queue overflow or when a periodic rescan is due. A rescan reports only regular GDT files that
// are new or changed (size, modification time) since they were last reported, so files the
// notifier lost or could not see are reported once, not every rescan again.
//
// Used from the command thread (the start-up scan) and the watcher's thread (notifications) at
// the same time; the lock is held only while the record of reported files changes, never while
// an event is raised.
class GdtFileReporter {
 public:
  GdtFileReporter(std::string directory, GdtFileReport report);

  // The watcher's handler. Errors of the notifier are dropped.
  void handle(const WatchNotification& notification);
  // The start-up scan: every regular GDT file in the directory, in the order the system lists
  // them. A directory that cannot be listed reports nothing.
  void report_waiting_files();
  // Lists the directory and reports the regular GDT files that are new or changed.
  void rescan();

 private:
  struct Stamp {
    long long size;
    long long mtime_ns;
    bool operator==(const Stamp&) const = default;
  };
  enum class Scan { everything, new_or_changed };

  void scan(Scan which);
  void raise(const std::string& path) const;

  const std::string directory_;
  const GdtFileReport report_;
  std::mutex mutex_;
  std::unordered_map<std::string, Stamp> reported_;  // path → the file as it was last reported
};

}  // namespace vx::host
