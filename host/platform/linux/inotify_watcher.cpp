#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/commands/system_error.h"
#include "host/watcher/directory_watcher.h"

namespace vx::host {

namespace {

// Every kind of change to an entry, plus changes to the directory itself. IN_Q_OVERFLOW and
// IN_IGNORED always arrive. IN_ONLYDIR: a configured path that names a plain file is an error the
// operator should see, not a watch that never reports anything.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The kinds an inotify event carries, in the order a file goes through them.
constexpr struct {
  uint32_t bit;
  WatchNotification::Kind kind;
} kKinds[] = {
    {IN_CREATE, WatchNotification::Kind::Created},
    {IN_MOVED_TO, WatchNotification::Kind::MovedIn},
    {IN_MODIFY, WatchNotification::Kind::Modified},
    {IN_ATTRIB, WatchNotification::Kind::AttributesChanged},
    {IN_CLOSE_WRITE, WatchNotification::Kind::ClosedAfterWrite},
    {IN_MOVED_FROM, WatchNotification::Kind::MovedOut},
    {IN_MOVE_SELF, WatchNotification::Kind::MovedOut},
    {IN_DELETE, WatchNotification::Kind::Removed},
    {IN_DELETE_SELF, WatchNotification::Kind::Removed},
};

// What the notification thread needs. The thread holds its own reference, so a watcher that is
// stopped from inside its handler can let the thread finish on its own.
struct Channel {
  int inotify_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stop_requested{false};
  std::string directory;
  WatchHandler handler;
  std::chrono::milliseconds rescan_interval{0};

  ~Channel() {
    if (inotify_fd >= 0) close(inotify_fd);
    if (wake_fd >= 0) close(wake_fd);
  }

  void deliver(const WatchNotification& notification) const {
    // A failing handler must not end the watch.
    try {
      handler(notification);
    } catch (...) {
    }
  }

  void deliver_error(int error_number) const {
    deliver({WatchNotification::Kind::Error, {}, system_error_text(error_number)});
  }

  void dispatch(const inotify_event& event) const {
    if (event.mask & IN_Q_OVERFLOW) {
      deliver({WatchNotification::Kind::Overflow, {}, {}});
      return;
    }
    if (event.mask & IN_IGNORED) return;  // the watch is gone (directory removed); nothing follows
    std::string path = event.len > 0
                           ? join_entry_path(directory, std::string_view(event.name, strnlen(event.name, event.len)))
                           : directory;
    for (const auto& [bit, kind] : kKinds) {
      if ((event.mask & bit) == 0) continue;
      if (stop_requested.load()) return;
      deliver({kind, {path}, {}});
    }
  }

  void run() const {
    alignas(inotify_event) char buffer[64 * 1024];
    using Clock = std::chrono::steady_clock;
    const bool rescans = rescan_interval.count() > 0;
    Clock::time_point next_rescan = Clock::now() + rescan_interval;
    while (!stop_requested.load()) {
      // Checked after every batch too, so a steady stream of events does not hold rescans off.
      if (rescans && Clock::now() >= next_rescan) {
        deliver({WatchNotification::Kind::RescanDue, {}, {}});
        next_rescan = Clock::now() + rescan_interval;
        continue;
      }
      int timeout = -1;
      if (rescans) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next_rescan - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
      }
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
      int ready = poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        deliver_error(errno);
        return;
      }
      if (ready == 0) continue;
      if (fds[0].revents != 0) return;
      if ((fds[1].revents & POLLIN) == 0) continue;
      ssize_t length = read(inotify_fd, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver_error(errno);
        return;
      }
      for (ssize_t offset = 0; offset < length && !stop_requested.load();) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        dispatch(*event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

class InotifyWatcher final : public DirectoryWatcher {
 public:
  explicit InotifyWatcher(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~InotifyWatcher() override { stop(); }

  std::string watch(const std::string& directory) override {
    // The system would silently watch the path up to the NUL byte: a different directory.
    if (directory.find('\0') != std::string::npos)
      return watch_error_text("file name contained an unexpected NUL byte", directory);
    if (started_) return watch_error_text("This watcher already watches a directory.", directory);
    if (inotify_add_watch(channel_->inotify_fd, directory.c_str(), kWatchMask) < 0)
      return watch_error_text(errno, directory);
    channel_->directory = directory;
    try {
      thread_ = std::thread([channel = channel_] { channel->run(); });
    } catch (const std::system_error&) {
      return "failed to spawn thread";
    }
    started_ = true;
    return {};
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    channel_->stop_requested.store(true);
    uint64_t one = 1;
    while (write(channel_->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::shared_ptr<Channel> channel_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::string watch_error_text(int error_number, const std::string& directory) {
  switch (error_number) {
    case ENOENT:
      return watch_error_text("No path was found.", directory);
    // inotify says "no space" when the per-user limit of watches is reached.
    case ENOSPC:
      return watch_error_text("OS file watch limit reached.", directory);
    default:
      return watch_error_text(system_error_text(error_number), directory);
  }
}

std::string join_entry_path(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

CreatedWatcher create_directory_watcher(WatchHandler handler, std::chrono::milliseconds rescan_interval) {
  auto channel = std::make_shared<Channel>();
  channel->handler = std::move(handler);
  channel->rescan_interval = rescan_interval;
  channel->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (channel->inotify_fd < 0) return {nullptr, system_error_text(errno)};
  channel->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (channel->wake_fd < 0) return {nullptr, system_error_text(errno)};
  return {std::make_unique<InotifyWatcher>(std::move(channel)), {}};
}

}  // namespace vx::host
