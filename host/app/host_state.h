#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "host/commands/event_sink.h"
#include "host/watcher/directory_watcher.h"

namespace vx::host {

// The text a web page last posted to the loopback endpoint; the hotkey pastes it again.
// The lock is held only while the string is copied in or out.
class LastPostedText {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The holder of the active directory watcher: empty at start, at most one watcher afterwards.
// The lock is held only while a watcher is swapped in; watcher handlers never take it, so
// stopping a watcher whose handler is busy waits for that handler instead of deadlocking.
class WatcherState {
 public:
  // Stops the stored watcher (its notification thread has ended when this returns), then keeps
  // `next`.
  void replace(std::unique_ptr<DirectoryWatcher> next) {
    std::lock_guard lock(mutex_);
    if (watcher_) watcher_->stop();
    watcher_ = std::move(next);
  }
  bool holds_watcher() const {
    std::lock_guard lock(mutex_);
    return watcher_ != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<DirectoryWatcher> watcher_;
};

// State that lives as long as the host and that commands and handlers share.
struct HostState {
  LastPostedText last_posted_text;
  HostEventTargets events;
  // The host loop that serves the directory watch (host_loop.h); none: the watch gets a loop and
  // thread of its own (one-shot commands, tools, tests). Set before the first watch starts.
  asio::io_context* watch_loop = nullptr;
  // Last, so the watcher stops before anything it could reach goes away.
  WatcherState watcher;
};

}  // namespace vx::host
