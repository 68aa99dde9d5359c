#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/host_events.h"
#include "core/runtime/host_port.h"
#include "core/runtime/result.h"

namespace vx::core {

// Being replaced by Result everywhere; the old name goes with the last user.
template <class T>
using HostResult = Result<T>;

// What tells whether a file changed between two looks at it.
struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the Unix epoch
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const FileStatus&) const = default;
};

// The core's way to the machine: one awaitable method per host command. Each call is queued to
// the host, which runs the commands one at a time in the order they were called; the awaiting
// coroutine resumes on the core thread with the result or the command's error string. Call only
// from the core thread.
class HostApi {
 public:
  HostApi(HostPort& port, asio::any_io_executor core);

  asio::awaitable<HostResult<std::string>> read_gdt_file(std::string path, std::string encoding);
  asio::awaitable<HostResult<void>> write_gdt_file(std::string path, std::string content, std::string encoding);
  asio::awaitable<HostResult<void>> delete_gdt_file(std::string path);
  asio::awaitable<HostResult<void>> ensure_directory(std::string path);
  asio::awaitable<HostResult<std::vector<std::uint8_t>>> read_binary_file(std::string path);
  asio::awaitable<HostResult<void>> start_directory_watcher(std::string path);
  // The status of what is at `path` (links followed), or nothing when nothing is there. A
  // command of the core alone; the page has no such command.
  asio::awaitable<HostResult<std::optional<FileStatus>>> file_status(std::string path);
  // Deletes the file at `path` only while it is still the file `expected` describes: true when it
  // was deleted, false when the name holds another file by now, which is kept (under its name,
  // or a free name beside it that the watcher reports). A command of the core alone.
  asio::awaitable<HostResult<bool>> delete_gdt_file_if_unchanged(std::string path, FileStatus expected);
  // No text (nullopt) runs only the keystroke part of the paste sequence.
  asio::awaitable<HostResult<void>> simulate_paste(std::optional<std::string> text);

  // Any command by name, as the host's command table knows it.
  asio::awaitable<HostReply> call(std::string command, nlohmann::json args);

  // The host's events (`gdt-file-created`, `trigger-paste-shortcut`), handled on the core thread.
  HostEvents& events() { return events_; }

 private:
  asio::awaitable<HostResult<void>> call_void(std::string command, nlohmann::json args);
  HostPort& port_;
  asio::any_io_executor core_;
  HostEvents events_;
};

}  // namespace vx::core
