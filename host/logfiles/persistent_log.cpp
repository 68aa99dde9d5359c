/*
 * Lines queued from any thread are written by one writer thread, which takes the whole queue at
 * once and writes it with the mutex released, so disk time never blocks append. The queued_ and
 * handled_ counters let flush wait for exactly the lines queued before it. The file is reopened
 * whenever a line's local date differs from the open one, and each successful open prunes expired
 * files; write failures drop the line and are reported once until a write succeeds.
 */
#include "host/logfiles/persistent_log.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/runtime/diagnostics.h"
#include "host/commands/system_error.h"
#include "host/files/append_file.h"
#include "host/files/path_syntax.h"
#include "host/logfiles/log_files.h"

namespace vx::host {

namespace {

bool same_day(const core::CivilTime& a, const core::CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

PersistentLog::PersistentLog(std::filesystem::path directory, int retention_days, const core::Clock& clock)
    : directory_(std::move(directory)), retention_days_(retention_days < 1 ? 1 : retention_days), clock_(clock) {
  thread_ = std::thread([this] { run(); });
}

PersistentLog::~PersistentLog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the writer cannot miss it between testing its wait predicate and
    // sleeping.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PersistentLog::append(const core::LogEntry& entry) {
  core::CivilTime today = core::to_local(clock_, clock_.now());
  std::string text = log_file_line(today, entry);
  {
    std::lock_guard lock(mutex_);
    ++queued_;
    // A dropped line counts as queued and handled, so flush never waits for it.
    if (queue_.size() >= kMaxQueuedLines) {
      ++handled_;
      return;
    }
    queue_.push_back(Line{today, std::move(text)});
  }
  wake_.notify_one();
}

void PersistentLog::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  done_.wait(lock, [&] { return handled_ >= target; });
}

void PersistentLog::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Returns only with an empty queue, so lines queued before the destructor are still written.
    if (queue_.empty()) return;  // stopping, everything written
    std::deque<Line> batch;
    batch.swap(queue_);
    lock.unlock();
    for (const Line& line : batch) write(line);
    lock.lock();
    handled_ += batch.size();
    done_.notify_all();
  }
}

void PersistentLog::write(const Line& line) {
  // No open file or a new local date (the first line after midnight) calls open_day; if that fails
  // the line is dropped.
  if ((!file_ || !same_day(file_date_, line.date)) && !open_day(line.date)) return;
  if (int error = file_->append(line.text + "\n"); error != 0) {
    failed(directory_ / log_file_name(line.date), error);
    return;
  }
  failing_ = false;
}

bool PersistentLog::open_day(const core::CivilTime& date) {
  // Closing the previous file first leaves file_ empty after a failure, so the next line tries to
  // open again.
  file_.reset();
  const std::filesystem::path path = directory_ / log_file_name(date);
  if (int error = make_private_directories(path_text(directory_)); error != 0) {
    failed(directory_, error);
    return false;
  }
  if (int error = AppendFile::open(path_text(path), file_); error != 0) {
    failed(path, error);
    return false;
  }
  file_date_ = date;
  prune(date);
  return true;
}

void PersistentLog::prune(const core::CivilTime& today) {
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error))
    names.push_back(entry.path().filename().string());
  for (const std::string& name : expired_log_files(names, today, retention_days_))
    std::filesystem::remove(directory_ / name, error);
}

void PersistentLog::failed(const std::filesystem::path& file, int error_number) {
  if (failing_) return;
  failing_ = true;
  core::diagnostic("Velantrix PVS Bridge: Das Aktivitätenprotokoll kann nicht nach " + path_text(file) +
                   " geschrieben werden (" + system_error_text(error_number) +
                   "). Die Bridge arbeitet weiter und zeigt das Protokoll im Fenster und mit „velantrix-bridge log“; "
                   "auf dem Datenträger fehlen die Zeilen, bis wieder geschrieben werden kann. Geben Sie Speicherplatz "
                   "frei oder prüfen Sie die Rechte des Verzeichnisses.");
}

std::unique_ptr<PersistentLog> open_persistent_log(const core::Clock& clock) {
  const int days = log_retention_days(std::getenv(kLogDaysVariable));
  if (days == 0) return nullptr;
  return std::make_unique<PersistentLog>(log_directory(), days, clock);
}

}  // namespace vx::host
