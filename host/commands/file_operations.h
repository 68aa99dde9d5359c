#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ports/file_status.h"
#include "core/runtime/result.h"

namespace vx::host {

// The host's file work, typed: what the core's HostFiles port queues to the command executor and
// what the page's file commands (file_commands.h) answer in JSON. Each blocks the calling thread
// on the file system; errors are the system texts of system_error.h. May throw std::bad_alloc
// (callers run them through without_exceptions).

// The file's bytes decoded from the GDT character set `encoding`.
core::Result<std::string> read_gdt_file(const std::string& path, const std::string& encoding);
// Encodes `content` in `encoding` and replaces the file atomically; a missing parent directory is
// created first (a failure there shows as the failure of creating the file).
core::Result<void> write_gdt_file(const std::string& path, const std::string& content, const std::string& encoding);
core::Result<void> delete_gdt_file(const std::string& path);
// The directory `path` denotes (gdt_paths.h), created with its parents unless it exists.
core::Result<void> ensure_directory(const std::string& path);
core::Result<std::vector<std::uint8_t>> read_binary_file(const std::string& path);
// The status of what is at `path` (symbolic links followed, as the watcher's existence test
// does); nothing when nothing exists there.
core::Result<std::optional<core::FileStatus>> file_status(const std::string& path);

// delete_gdt_file for the import: deletes the file only while it is still the file `expected`
// describes (claimed_delete.h): true when it was deleted, false when a newer file under the name
// stays (under its name, or a free name beside it that the watcher reports).
core::Result<bool> delete_gdt_file_if_unchanged(const std::string& path, const core::FileStatus& expected);

}  // namespace vx::host
