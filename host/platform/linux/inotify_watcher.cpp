#include <sys/inotify.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/commands/system_error.h"
#include "host/exec/run_on_loop.h"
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

// The inotify descriptor and the rescan timer, served by the loop. Pending waits hold their own
// reference, so a watcher that is stopped from inside its handler lets the channel go once the
// loop is done with it.
struct Channel : std::enable_shared_from_this<Channel> {
  Channel(asio::io_context& loop, int fd, WatchHandler handler, std::chrono::milliseconds rescan_interval)
      : loop(loop), inotify(loop, fd), rescan(loop), handler(std::move(handler)), rescan_interval(rescan_interval) {}

  asio::io_context& loop;
  asio::posix::stream_descriptor inotify;
  asio::steady_timer rescan;
  std::atomic<bool> stop_requested{false};
  std::string directory;
  WatchHandler handler;
  std::chrono::milliseconds rescan_interval{0};
  alignas(inotify_event) char buffer[64 * 1024];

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

  // On the loop.
  void begin() {
    wait_for_events();
    if (rescan_interval.count() > 0) wait_for_rescan();
  }

  void wait_for_events() {
    inotify.async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](const asio::error_code& error) { self->read_events(error); });
  }

  void read_events(const asio::error_code& error) {
    if (stop_requested.load() || error == asio::error::operation_aborted) return;
    if (error) {
      deliver_error(error.value());
      return;
    }
    ssize_t length = ::read(inotify.native_handle(), buffer, sizeof buffer);
    if (length < 0) {
      if (errno != EINTR && errno != EAGAIN) {
        deliver_error(errno);
        return;
      }
    }
    for (ssize_t offset = 0; offset < length && !stop_requested.load();) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      dispatch(*event);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (!stop_requested.load()) wait_for_events();
  }

  // Due every interval from the moment the watch begins; a steady stream of events does not hold
  // it off, the loop serves the timer between batches.
  void wait_for_rescan() {
    rescan.expires_after(rescan_interval);
    rescan.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (self->stop_requested.load() || error) return;
      self->deliver({WatchNotification::Kind::RescanDue, {}, {}});
      if (!self->stop_requested.load()) self->wait_for_rescan();
    });
  }

  // On the loop: no wait is pending afterwards.
  void end() {
    asio::error_code ignored;
    rescan.cancel();
    inotify.cancel(ignored);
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
    if (inotify_add_watch(channel_->inotify.native_handle(), directory.c_str(), kWatchMask) < 0)
      return watch_error_text(errno, directory);
    channel_->directory = directory;
    started_ = true;
    asio::post(channel_->loop, [channel = channel_] {
      if (!channel->stop_requested.load()) channel->begin();
    });
    return {};
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    channel_->stop_requested.store(true);
    // Once the loop has run this, no handler of this watcher runs or will run. On the loop (a
    // handler stopping its own watcher) it runs at once: ending the waits is all there is to do.
    run_on_loop(channel_->loop, [&] { channel_->end(); });
  }

 private:
  std::shared_ptr<Channel> channel_;
  bool started_ = false;
  std::atomic<bool> stopped_{false};
};

// A watcher with a loop of its own, run by a thread of its own: for a process without a host
// loop (the `watch` command, tools, tests).
class OwnLoopWatcher final : public DirectoryWatcher {
 public:
  explicit OwnLoopWatcher(std::shared_ptr<asio::io_context> loop) : loop_(std::move(loop)) {}
  ~OwnLoopWatcher() override { stop(); }

  void attach(std::unique_ptr<DirectoryWatcher> watcher) { watcher_ = std::move(watcher); }

  std::string watch(const std::string& directory) override {
    std::string failure = watcher_->watch(directory);
    if (!failure.empty() || thread_.joinable()) return failure;
    try {
      // The thread holds the loop: stopped from inside a handler, it ends after that handler.
      thread_ = std::thread([loop = loop_] { loop->run(); });
    } catch (const std::system_error&) {
      return "failed to spawn thread";
    }
    return {};
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    if (!thread_.joinable()) {
      loop_->stop();  // first, so the watcher does not wait for a loop that never ran
      watcher_->stop();
      return;
    }
    watcher_->stop();
    loop_->stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::shared_ptr<asio::io_context> loop_;
  std::unique_ptr<DirectoryWatcher> watcher_;
  std::thread thread_;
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

CreatedWatcher create_directory_watcher(asio::io_context& loop, WatchHandler handler,
                                        std::chrono::milliseconds rescan_interval) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return {nullptr, system_error_text(errno)};
  auto channel = std::make_shared<Channel>(loop, fd, std::move(handler), rescan_interval);
  return {std::make_unique<InotifyWatcher>(std::move(channel)), {}};
}

CreatedWatcher create_directory_watcher(WatchHandler handler, std::chrono::milliseconds rescan_interval) {
  auto loop = std::make_shared<asio::io_context>(1);
  asio::io_context& context = *loop;
  auto own = std::make_unique<OwnLoopWatcher>(std::move(loop));
  CreatedWatcher created = create_directory_watcher(context, std::move(handler), rescan_interval);
  if (!created.watcher) return created;
  own->attach(std::move(created.watcher));
  return {std::move(own), {}};
}

}  // namespace vx::host
