#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/app/activity_log.h"
#include "core/runtime/clock.h"
#include "host/files/append_file.h"

namespace vx::host {

// The activity log kept on disk, so a technician can read yesterday's log after the bridge was
// closed (`velantrix-bridge log` without a running bridge, or the files themselves). One file
// per local day (log_files.h), mode 0600 in a directory of mode 0700; files older than the
// retention days are deleted when a day's file is opened.
//
// The disk is served by a thread of its own: append() only queues, so a slow or full disk never
// holds up the core thread, and the log in memory (the window, `log`, the journal) never depends
// on it. A line that cannot be written is dropped; the first failure after a success says so
// once on the diagnostic output.
class PersistentLog {
 public:
  // Lines queued beyond this (a disk that hangs) are dropped rather than growing memory.
  static constexpr std::size_t kMaxQueuedLines = 10000;

  // `retention_days` ≥ 1. The directory is created on the first write.
  PersistentLog(std::filesystem::path directory, int retention_days, const core::Clock& clock);
  // Writes what is queued, then ends the thread.
  ~PersistentLog();
  PersistentLog(const PersistentLog&) = delete;
  PersistentLog& operator=(const PersistentLog&) = delete;

  // Any thread: stamps the entry with the clock's local date and queues its line.
  void append(const core::LogEntry& entry);
  // Waits until every line queued before the call has been written (or has failed).
  void flush();

  const std::filesystem::path& directory() const { return directory_; }

 private:
  struct Line {
    core::CivilTime date;
    std::string text;
  };
  void run();
  void write(const Line& line);
  bool open_day(const core::CivilTime& date);
  void prune(const core::CivilTime& today);
  void failed(const std::filesystem::path& file, int error_number);

  const std::filesystem::path directory_;
  const int retention_days_;
  const core::Clock& clock_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Line> queue_;
  std::uint64_t queued_ = 0;   // lines ever queued (or dropped at the cap)
  std::uint64_t handled_ = 0;  // of those, written, failed or dropped
  bool stopping_ = false;

  // Writer thread only.
  std::unique_ptr<AppendFile> file_;
  core::CivilTime file_date_{0, 0, 0};
  bool failing_ = false;

  std::thread thread_;
};

// The bridge's log on disk as the environment says: in log_directory(), kept for
// VELANTRIX_LOG_DAYS days (14 by default); nothing when that is 0.
std::unique_ptr<PersistentLog> open_persistent_log(const core::Clock& clock);

}  // namespace vx::host
