#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ports/file_status.h"
#include "core/runtime/result.h"

namespace vx::core {

// The machine's files as the core reaches them: the GDT directories, the attachments, the
// import's file checks. Implemented by the host for each system (and by a fake in tests).
//
// Threads and order: call from the core thread only. Each call is queued to the host, which runs
// its work (the page's commands among it) one at a time in the order of the calls, never on the
// core thread; the awaiting coroutine resumes on the core thread. Errors: the host's error text
// (an operating-system text such as "No such file or directory (os error 2)", or the missing-
// directory text) reaches the caller unchanged; nothing throws.
class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // The text of the file at `path`, decoded from `encoding` (a GDT character set name).
  virtual asio::awaitable<Result<std::string>> read_gdt_file(std::string path, std::string encoding) = 0;
  // Writes `content` encoded in `encoding` to `path` as a whole (a reader never sees half of it),
  // creating the parent directories.
  virtual asio::awaitable<Result<void>> write_gdt_file(std::string path, std::string content, std::string encoding) = 0;
  virtual asio::awaitable<Result<void>> delete_gdt_file(std::string path) = 0;
  // Creates the directory `path` denotes (its parent when it names a GDT file) unless it exists.
  virtual asio::awaitable<Result<void>> ensure_directory(std::string path) = 0;
  // The bytes of the regular file at `path`, as they are.
  virtual asio::awaitable<Result<std::vector<std::uint8_t>>> read_binary_file(std::string path) = 0;
  // The status of what is at `path` (links followed), or nothing when nothing is there.
  virtual asio::awaitable<Result<std::optional<FileStatus>>> file_status(std::string path) = 0;
  // Deletes the file at `path` only while it is still the file `expected` describes: true when it
  // was deleted, false when the name holds another file by now, which is kept (under its name, or
  // a free name beside it that the watcher reports).
  virtual asio::awaitable<Result<bool>> delete_gdt_file_if_unchanged(std::string path, FileStatus expected) = 0;
};

}  // namespace vx::core
