#include "host/platform/windows/read_directory_changes_watcher.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

// Names appearing, disappearing and changing names; writes (size, last write); attributes.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

// The system's actions as the kinds the handler knows. Windows says "modified" for writes and
// attribute changes alike and has no "closed after writing": the reporter treats every kind
// alike, and the import's settle retry covers a file the PVS still holds open.
bool kind_of(DWORD action, WatchNotification::Kind& kind) {
  switch (action) {
    case FILE_ACTION_ADDED:
      kind = WatchNotification::Kind::Created;
      return true;
    case FILE_ACTION_REMOVED:
      kind = WatchNotification::Kind::Removed;
      return true;
    case FILE_ACTION_MODIFIED:
      kind = WatchNotification::Kind::Modified;
      return true;
    case FILE_ACTION_RENAMED_OLD_NAME:
      kind = WatchNotification::Kind::MovedOut;
      return true;
    case FILE_ACTION_RENAMED_NEW_NAME:
      kind = WatchNotification::Kind::MovedIn;
      return true;
    default:
      return false;
  }
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// What the notification thread needs. The thread holds its own reference, so a watcher that is
// stopped from inside its handler can let the thread finish on its own. Only the thread issues
// and completes reads on the directory handle.
struct Channel {
  Handle directory_handle;
  Handle stop_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Handle read_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer;  // DWORD-aligned, as the records in it must be
  bool read_pending = false;
  std::atomic<bool> stop_requested{false};
  std::string directory;
  WatchHandler handler;
  std::chrono::milliseconds rescan_interval{0};

  void deliver(const WatchNotification& notification) const {
    // A failing handler must not end the watch.
    try {
      handler(notification);
    } catch (...) {
    }
  }

  // Asks for the next batch of changes; the system collects changes from the first call on.
  DWORD issue_read() {
    ResetEvent(read_event.get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = read_event.get();
    if (!ReadDirectoryChangesW(directory_handle.get(), buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                               FALSE, kNotifyFilter, nullptr, &overlapped, nullptr))
      return GetLastError();
    read_pending = true;
    return ERROR_SUCCESS;
  }

  // The buffer outlives every read the system might still write into it.
  void cancel_read() {
    if (!read_pending) return;
    CancelIoEx(directory_handle.get(), &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(directory_handle.get(), &overlapped, &ignored, TRUE);
    read_pending = false;
  }

  void dispatch(const std::vector<DWORD>& batch, DWORD bytes) const {
    const auto* base = reinterpret_cast<const unsigned char*>(batch.data());
    for (DWORD offset = 0; offset < bytes && !stop_requested.load();) {
      FILE_NOTIFY_INFORMATION record;
      std::memcpy(&record, base + offset, offsetof(FILE_NOTIFY_INFORMATION, FileName));
      const auto* name = reinterpret_cast<const wchar_t*>(base + offset + offsetof(FILE_NOTIFY_INFORMATION, FileName));
      WatchNotification::Kind kind;
      if (kind_of(record.Action, kind))
        deliver(
            {kind,
             {join_entry_path(directory, to_utf8(std::wstring_view(name, record.FileNameLength / sizeof(wchar_t))))},
             {}});
      if (record.NextEntryOffset == 0) break;
      offset += record.NextEntryOffset;
    }
  }

  void run(std::promise<DWORD> started) {
    const bool rescans = rescan_interval.count() > 0;
    DWORD first = issue_read();
    // A file system without change notification (some network shares) can still be rescanned.
    const bool notifies = first == ERROR_SUCCESS;
    if (!notifies && !(rescans && first == ERROR_INVALID_FUNCTION)) {
      started.set_value(first);
      return;
    }
    started.set_value(ERROR_SUCCESS);
    loop(rescans);
    cancel_read();
  }

  void loop(bool rescans) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_rescan = Clock::now() + rescan_interval;
    std::vector<DWORD> batch(buffer.size());
    const HANDLE waits[2] = {stop_event.get(), read_event.get()};
    while (!stop_requested.load()) {
      // Checked after every batch too, so a steady stream of changes does not hold rescans off.
      if (rescans && Clock::now() >= next_rescan) {
        deliver({WatchNotification::Kind::RescanDue, {}, {}});
        next_rescan = Clock::now() + rescan_interval;
        continue;
      }
      DWORD timeout = INFINITE;
      if (rescans) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next_rescan - Clock::now()).count();
        timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
      }
      const DWORD woken = WaitForMultipleObjects(read_pending ? 2 : 1, waits, FALSE, timeout);
      if (woken == WAIT_TIMEOUT) continue;
      if (woken != WAIT_OBJECT_0 + 1) return;  // stop, or the wait itself failed

      DWORD bytes = 0;
      DWORD error = ERROR_SUCCESS;
      if (!GetOverlappedResult(directory_handle.get(), &overlapped, &bytes, FALSE)) error = GetLastError();
      read_pending = false;
      // The changes of this batch are copied out and the next read is issued before they are
      // handled, so the system goes on collecting while the handler works.
      const bool overflow = error == ERROR_NOTIFY_ENUM_DIR || (error == ERROR_SUCCESS && bytes == 0);
      if (error != ERROR_SUCCESS && !overflow) {
        deliver({WatchNotification::Kind::Error, {}, windows_error_text(error)});
        return;
      }
      if (!overflow) std::memcpy(batch.data(), buffer.data(), bytes);
      const DWORD next = issue_read();
      if (overflow) {
        deliver({WatchNotification::Kind::Overflow, {}, {}});
      } else {
        dispatch(batch, bytes);
      }
      if (next != ERROR_SUCCESS) {
        deliver({WatchNotification::Kind::Error, {}, windows_error_text(next)});
        return;
      }
    }
  }
};

class ReadDirectoryChangesWatcher final : public DirectoryWatcher {
 public:
  explicit ReadDirectoryChangesWatcher(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ReadDirectoryChangesWatcher() override { stop(); }

  std::string watch(const std::string& directory) override {
    // The system would watch the path up to the NUL byte: a different directory.
    if (directory.find('\0') != std::string::npos)
      return watch_error_text("file name contained an unexpected NUL byte", directory);
    if (started_) return watch_error_text("This watcher already watches a directory.", directory);
    if (directory.empty()) return watch_error_text("No path was found.", directory);

    const std::wstring wide = to_wide(directory);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failure(GetLastError(), directory);
    // A configured path that names a plain file is an error the operator should see, not a
    // watch that never reports anything.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(ERROR_DIRECTORY, directory);
    // Every sharing mode: the watch must never stand in the way of the PVS writing, renaming or
    // deleting in the directory, nor of the directory being removed.
    channel_->directory_handle =
        Handle(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!channel_->directory_handle) return failure(GetLastError(), directory);
    channel_->directory = directory;

    std::promise<DWORD> started;
    std::future<DWORD> first_read = started.get_future();
    try {
      thread_ = std::thread(
          [channel = channel_, started = std::move(started)]() mutable { channel->run(std::move(started)); });
    } catch (const std::system_error&) {
      return "failed to spawn thread";
    }
    // Returns once the system collects changes, so nothing made after this call is missed.
    if (DWORD error = first_read.get(); error != ERROR_SUCCESS) {
      thread_.join();
      return failure(error, directory);
    }
    started_ = true;
    return {};
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    channel_->stop_requested.store(true);
    SetEvent(channel_->stop_event.get());
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  static std::string failure(DWORD error, const std::string& directory) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_BAD_NETPATH)
      return watch_error_text("No path was found.", directory);
    return watch_error_text(windows_error_text(error), directory);
  }

  std::shared_ptr<Channel> channel_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::string watch_error_text(int error_number, const std::string& directory) {
  if (error_number == ENOENT) return watch_error_text("No path was found.", directory);
  return watch_error_text(
      std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")", directory);
}

std::string join_entry_path(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

CreatedWatcher create_read_directory_changes_watcher(WatchHandler handler, std::chrono::milliseconds rescan_interval,
                                                     std::size_t buffer_bytes) {
  auto channel = std::make_shared<Channel>();
  if (!channel->stop_event || !channel->read_event) return {nullptr, windows_error_text(GetLastError())};
  channel->handler = std::move(handler);
  channel->rescan_interval = rescan_interval;
  channel->buffer.resize(std::max<std::size_t>(buffer_bytes / sizeof(DWORD), 64));
  return {std::make_unique<ReadDirectoryChangesWatcher>(std::move(channel)), {}};
}

CreatedWatcher create_directory_watcher(WatchHandler handler, std::chrono::milliseconds rescan_interval) {
  return create_read_directory_changes_watcher(std::move(handler), rescan_interval, kDirectoryChangesBufferBytes);
}

// The watcher's own thread serves it (directory_watcher.h says why).
CreatedWatcher create_directory_watcher(asio::io_context&, WatchHandler handler,
                                        std::chrono::milliseconds rescan_interval) {
  return create_directory_watcher(std::move(handler), rescan_interval);
}

}  // namespace vx::host
