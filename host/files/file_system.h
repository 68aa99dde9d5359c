#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::host {

// The file-system calls the host's file commands are built from, one implementation per system
// (file_system_posix.cpp, file_system_windows.cpp). Paths are UTF-8 on every system (Windows:
// turned into UTF-16 for the W calls). Errors are error numbers of the C runtime with the
// meaning they have on Linux (ENOENT, EACCES, EEXIST, EISDIR, …; 0 for none);
// system_error_text names them. On Windows a Windows error code without such a counterpart comes
// as its negation (see host/platform/windows/windows_error.h).

// What tells one file from another under the same name.
struct FileIdentity {
  std::uint64_t device = 0;  // Linux: st_dev; Windows: the volume's serial number
  std::uint64_t inode = 0;   // Linux: st_ino; Windows: the file index
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since the Unix epoch
  bool operator==(const FileIdentity&) const = default;
};

// Reads a regular file whole, following symbolic links. Anything else is refused before a byte
// is read: a directory with EISDIR, a FIFO, socket or device with ENOTSUP (/dev/zero never ends).
// `bytes` is empty after a failure.
int read_regular_file(const std::string& path, std::string& bytes);
int read_regular_file(const std::string& path, std::vector<std::uint8_t>& bytes);

// True when `path` names a directory (links followed).
bool is_directory(const std::string& path);

// True when anything is at `path` (links followed: a dangling link is nothing).
bool exists(const std::string& path);

// mkdir -p as any program does it (Linux: 0777 reduced by the umask). Succeeds when the
// directory exists at the end, even if another process created some of it meanwhile.
int create_directories(const std::string& path);

// Removes a file; never a directory (EISDIR, or the system's own error for it).
int remove_file(const std::string& path);

// The identity of what is at `path`, links followed.
int file_identity(const std::string& path, FileIdentity& identity);

// The identity of the entry at `path` itself, a link not followed (Windows: the same as
// file_identity, which opens the reparse point itself there).
int entry_identity(const std::string& path, FileIdentity& identity);

// Renames without ever replacing what is at `to`: EEXIST when the name is taken.
int rename_no_replace(const std::string& from, const std::string& to);

// The names in a directory, "." and ".." left out, in the order the system lists them; none
// when it cannot be listed.
std::optional<std::vector<std::string>> directory_entries(const std::string& directory);

// The directory part and the last component of a path, as this system's path syntax splits it
// ("/in/x.gdt" → "/in", "x.gdt"; Windows also "C:\in\x.gdt" → "C:\in", "x.gdt"). A path that
// ends in a separator has an empty name.
struct PathParts {
  std::string directory;
  std::string name;
};
PathParts split_path(std::string_view path);

// `name` inside `directory` ("" → `name` alone), with this system's separator.
std::string join_path(std::string_view directory, std::string_view name);

}  // namespace vx::host
