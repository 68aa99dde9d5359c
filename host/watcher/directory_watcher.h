#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asio {
class io_context;
}

namespace vx::host {

// One report of the operating system's change notifier. When the system reports several kinds
// of change for a path at once, each kind arrives as a notification of its own.
struct WatchNotification {
  enum class Kind {
    Created,
    Modified,
    ClosedAfterWrite,
    MovedIn,
    MovedOut,
    AttributesChanged,
    Removed,
    // The system's queue ran over and changes were lost. It names no path.
    Overflow,
    // The periodic rescan the watcher was created with is due (changes the notifier cannot see,
    // such as writes of other machines to a network share). It names no path.
    RescanDue,
    // The notifier itself failed; `error` says how.
    Error,
  };

  Kind kind;
  std::vector<std::string> paths;  // as the notifier reports them: the watched directory joined with a name
  std::string error;
};

// Runs on the loop that serves the watcher (the host loop, or the watcher's own thread), one
// notification at a time.
using WatchHandler = std::function<void(const WatchNotification&)>;

// One watch of one directory: the directory itself and its direct entries, not recursive,
// reported per file as the changes happen from the moment the watch begins (earlier changes are
// not replayed).
class DirectoryWatcher {
 public:
  virtual ~DirectoryWatcher() = default;

  // Starts watching `directory` (once per watcher). Returns an empty string on success,
  // otherwise the notifier's error text; a directory that does not exist gives
  // `No path was found. about ["<directory>"]`.
  virtual std::string watch(const std::string& directory) = 0;

  // Ends the watch: waits until a running handler has returned; afterwards no handler runs.
  // Safe to call more than once; the destructor calls it. Called from inside the handler it only
  // asks the watch to end (waiting there would wait for itself).
  virtual void stop() = 0;
};

struct CreatedWatcher {
  std::unique_ptr<DirectoryWatcher> watcher;  // null when creation failed
  std::string error;                          // the notifier's error text when it failed
};

// The platform's notifier (inotify on Linux, ReadDirectoryChangesW on Windows), served by `loop`
// (the host loop, host/exec/host_loop.h), which must outlive the watcher; its handler runs there.
// With a `rescan_interval` above zero, the handler also gets a RescanDue notification every
// interval, from the moment the watch begins.
//
// Windows: the watcher keeps a thread of its own (its overlapped ReadDirectoryChangesW and the
// rescan timer in one wait) and the loop is not used; moving it onto the loop's I/O completion
// port (asio::windows::overlapped_ptr) is the next step there.
CreatedWatcher create_directory_watcher(asio::io_context& loop, WatchHandler handler,
                                        std::chrono::milliseconds rescan_interval = std::chrono::milliseconds(0));

// The same, served by a loop of the watcher's own on a thread of its own: for a process that has
// no host loop (the `watch` command, tools, tests).
CreatedWatcher create_directory_watcher(WatchHandler handler,
                                        std::chrono::milliseconds rescan_interval = std::chrono::milliseconds(0));

// The notifier's text for a watch that failed with the C library's `error_number` on `directory`
// (ENOENT gives the missing-directory text on every platform).
std::string watch_error_text(int error_number, const std::string& directory);

// `description` followed by " about " and the directory in brackets and double quotes, the form
// of every error text of the notifier that concerns a path.
std::string watch_error_text(std::string_view description, const std::string& directory);

// The path of the entry `name` of `directory`, with one separator between them: "/" on Linux;
// on Windows a backslash, unless the directory already ends in a backslash or "/".
std::string join_entry_path(const std::string& directory, std::string_view name);

}  // namespace vx::host
