#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "host/commands/event_sink.h"
#include "host/watcher/directory_watcher.h"
#include "tests/support/temp_dir.h"

namespace vx::test {

// Generous: a loaded CI machine (or Wine) may take a while, a passing run never waits this long.
inline constexpr std::chrono::seconds kWatchDeadline{20};

// Collects what a sink or handler receives, from any thread, and lets the test wait for it.
template <typename T>
class Inbox {
 public:
  void push(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  template <typename Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWatchDeadline, [&] { return pred(items_); });
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

// The path of a std::filesystem path as the bridge writes paths: UTF-8 on every platform.
inline std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A std::filesystem path from the bridge's UTF-8 text (std::string would be read in the ANSI code
// page on Windows).
inline std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The paths reported as gdt-file-created, in order.
struct ReportedPaths {
  Inbox<std::string> inbox;
  // Reports that were no GDT file path: none can be since the report is typed; kept for the
  // tests that state it.
  std::atomic<int> other_events{0};

  host::GdtFileReport sink() {
    return [this](const std::string& path) { inbox.push(path); };
  }
  std::vector<std::string> all() const { return inbox.items(); }
  size_t count(const std::string& path) const {
    auto items = inbox.items();
    return static_cast<size_t>(std::count(items.begin(), items.end(), path));
  }
  bool wait_for(const std::string& path) {
    return inbox.wait_until(
        [&](const auto& items) { return std::find(items.begin(), items.end(), path) != items.end(); });
  }
};

// One notification for one path, as a test compares them.
struct Seen {
  host::WatchNotification::Kind kind;
  std::string path;
  bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << static_cast<int>(s.kind) << ":" << s.path;
}

// A temporary directory and a watcher of it (not yet started) that records every notification.
struct WatchedDir {
  TempDir dir;
  Inbox<Seen> seen;
  std::unique_ptr<host::DirectoryWatcher> watcher;

  explicit WatchedDir(std::function<void(const host::WatchNotification&)> also = {},
                      const std::function<host::CreatedWatcher(host::WatchHandler)>& create = {}) {
    host::WatchHandler handler = [this, also](const host::WatchNotification& n) {
      if (also) also(n);
      if (n.paths.empty()) seen.push({n.kind, ""});
      for (const auto& p : n.paths) seen.push({n.kind, p});
    };
    host::CreatedWatcher created =
        create ? create(std::move(handler)) : host::create_directory_watcher(std::move(handler));
    error = created.error;
    watcher = std::move(created.watcher);
  }
  std::string start() { return watcher->watch(utf8_path(dir.path())); }
  // The path the watcher reports for `name` (UTF-8).
  std::string path(const std::string& name) const { return utf8_path(dir.path() / path_from_utf8(name)); }
  bool wait_for(host::WatchNotification::Kind kind, const std::string& name) {
    Seen wanted{kind, path(name)};
    return seen.wait_until(
        [&](const auto& items) { return std::find(items.begin(), items.end(), wanted) != items.end(); });
  }
  // Waits for any notification naming `name`.
  bool wait_for(const std::string& name) {
    const std::string wanted = path(name);
    return seen.wait_until([&](const auto& items) {
      return std::any_of(items.begin(), items.end(), [&](const Seen& s) { return s.path == wanted; });
    });
  }
  bool wait_for_overflow() {
    return seen.wait_until([](const auto& items) {
      return std::any_of(items.begin(), items.end(),
                         [](const Seen& s) { return s.kind == host::WatchNotification::Kind::Overflow; });
    });
  }
  std::vector<Seen> for_name(const std::string& name) const {
    std::vector<Seen> out;
    for (const auto& s : seen.items())
      if (s.path == path(name)) out.push_back(s);
    return out;
  }

  std::string error;  // of creating the watcher
};

}  // namespace vx::test
