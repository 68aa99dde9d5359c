// How the inbound watcher keeps up when a PVS (or a technician's script) drops many files at
// once: how many of them are reported, how long that takes, and what a consumer that falls
// behind costs when the kernel's event queue runs over.
//
//   watcher_bench [FILES]        (default 10000; run by scripts/bench.sh)

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "host/app/host_state.h"
#include "host/commands/watcher_commands.h"
#include "host/watcher/directory_watcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vx::host::WatchNotification;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A fresh directory, removed at the end.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "vx-watch-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Paths reported so far, and when the last new one came.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_set<std::string> distinct;
  long raised = 0;
  long overflows = 0;
  Clock::time_point last_new{};

  void add(const std::string& path) {
    std::lock_guard lock(mutex);
    ++raised;
    if (distinct.insert(path).second) last_new = Clock::now();
    changed.notify_all();
  }
  // Waits until `want` distinct paths arrived or nothing new came for `quiet`.
  void settle(size_t want, std::chrono::milliseconds quiet) {
    std::unique_lock lock(mutex);
    auto last_size = distinct.size();
    auto last_change = Clock::now();
    while (distinct.size() < want) {
      changed.wait_for(lock, std::chrono::milliseconds(50));
      if (distinct.size() != last_size) {
        last_size = distinct.size();
        last_change = Clock::now();
      } else if (Clock::now() - last_change > quiet) {
        return;
      }
    }
  }
};

// One finished record, like a PVS writes it.
const std::string kRecord = std::string(180, 'x') + "\r\n";

void write_direct(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, kRecord.data(), kRecord.size()) != static_cast<ssize_t>(kRecord.size())) std::abort();
  ::close(fd);
}

// Written elsewhere on the same file system, then renamed in: one change per file.
void drop_renamed(const fs::path& staging, const fs::path& dir, const std::string& name) {
  write_direct(staging / name);
  if (::rename((staging / name).c_str(), (dir / name).c_str()) != 0) std::abort();
}

long queue_limit() {
  long limit = -1;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  return limit;
}

// Through start_directory_watcher, exactly as the bridge runs it: the sink only records.
void through_the_command(int files, bool renamed) {
  ScratchDir dir, staging;
  Tally tally;
  vx::host::WatcherState state;
  vx::host::GdtFileReport sink = [&tally](const std::string& path) { tally.add(path); };
  if (!vx::host::start_directory_watcher(dir.path.string(), sink, state).ok()) std::abort();

  auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    std::string name = "patient_" + std::to_string(i) + ".gdt";
    if (renamed) {
      drop_renamed(staging.path, dir.path, name);
    } else {
      write_direct(dir.path / name);
    }
  }
  double written_ms = ms_since(start);
  tally.settle(static_cast<size_t>(files), std::chrono::milliseconds(2000));
  std::lock_guard lock(tally.mutex);
  double reported_ms =
      tally.distinct.empty() ? 0 : std::chrono::duration<double, std::milli>(tally.last_new - start).count();
  std::printf("%-44s files %6d  written in %8.1f ms  reported %6zu (%5.1f %%) after %8.1f ms  events %7ld\n",
              renamed ? "command, written elsewhere + renamed in" : "command, written in place", files, written_ms,
              tally.distinct.size(), 100.0 * static_cast<double>(tally.distinct.size()) / files, reported_ms,
              tally.raised);
}

// A consumer that needs `per_notification` for each notification (a busy core thread), fed
// straight from the notifier so overflow notices can be counted; afterwards a new start's scan
// shows what the next start recovers.
void slow_consumer(int files, std::chrono::microseconds per_notification) {
  ScratchDir dir;
  Tally tally;
  auto created = vx::host::create_directory_watcher([&](const WatchNotification& n) {
    if (n.kind == WatchNotification::Kind::Overflow) {
      std::lock_guard lock(tally.mutex);
      ++tally.overflows;
      return;
    }
    std::this_thread::sleep_for(per_notification);
    for (const auto& p : n.paths) tally.add(p);
  });
  if (!created.watcher || !created.watcher->watch(dir.path.string()).empty()) std::abort();

  auto start = Clock::now();
  for (int i = 0; i < files; ++i) write_direct(dir.path / ("patient_" + std::to_string(i) + ".gdt"));
  double written_ms = ms_since(start);
  tally.settle(static_cast<size_t>(files), std::chrono::milliseconds(2000));
  created.watcher->stop();

  size_t live;
  long overflows, raised;
  double reported_ms;
  {
    std::lock_guard lock(tally.mutex);
    live = tally.distinct.size();
    overflows = tally.overflows;
    raised = tally.raised;
    reported_ms = live == 0 ? 0 : std::chrono::duration<double, std::milli>(tally.last_new - start).count();
  }

  Tally rescan;
  vx::host::WatcherState state;
  vx::host::GdtFileReport sink = [&rescan](const std::string& path) { rescan.add(path); };
  auto scan_start = Clock::now();
  if (!vx::host::start_directory_watcher(dir.path.string(), sink, state).ok()) std::abort();
  double scan_ms = ms_since(scan_start);

  std::printf(
      "slow consumer, %4lld us per notification      files %6d  written in %8.1f ms  reported %6zu (%5.1f %%) "
      "after %8.1f ms  events %7ld  overflow notices %ld\n",
      static_cast<long long>(per_notification.count()), files, written_ms, live,
      100.0 * static_cast<double>(live) / files, reported_ms, raised, overflows);
  std::printf("  next start's scan reports %zu files in %.1f ms\n", rescan.distinct.size(), scan_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // Flags meant for other benchmark programs (scripts/bench.sh passes its arguments to all) are
  // not a file count.
  int files = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 10000;
  std::printf("inotify max_queued_events = %ld\n", queue_limit());
  through_the_command(files, /*renamed=*/false);
  through_the_command(files, /*renamed=*/true);
  slow_consumer(files, std::chrono::microseconds(50));
  slow_consumer(files, std::chrono::microseconds(500));
  return 0;
}
