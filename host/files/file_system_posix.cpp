/*
 * Implements the shared file-system calls with POSIX calls and std::filesystem. read_regular_file
 * goes through open_regular_file, which refuses anything but a regular file, and then reads to end
 * of file. Identities compare device, inode, size and modification time. rename_no_replace falls
 * back step by step when the file system lacks RENAME_NOREPLACE.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/files/file_system.h"
#include "host/files/regular_file.h"

namespace vx::host {

namespace {

template <class Bytes>
int read_whole(const std::string& path, Bytes& bytes) {
  bytes.clear();
  OpenedRegularFile file = open_regular_file(path);
  if (file.error_number != 0) return file.error_number;
  const struct stat& st = file.status;
  // One byte past the stat size, so an unchanged file reaches its end-of-file read without a
  // resize: a 100-byte file gets 101 bytes, reads 100, and the next read returns 0. An empty size
  // starts at 8192.
  std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 8192;
  bytes.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    // Doubling when full lets a file that grows during the read still be read whole.
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(file.fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      bytes.clear();
      return error;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return 0;
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

int create_chain(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  // Any error but a missing parent counts as success when a directory is there afterwards, such as
  // EEXIST for one that existed or that another process just made.
  if (err != ENOENT) return is_directory(dir) ? 0 : err;
  std::filesystem::path parent = dir.parent_path();
  // The root is its own parent: stop here instead of recursing forever.
  if (parent == dir) return err;
  if (int parent_err = create_chain(parent); parent_err != 0) return parent_err;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  err = errno;
  return is_directory(dir) ? 0 : err;
}

}  // namespace

int read_regular_file(const std::string& path, std::string& bytes) { return read_whole(path, bytes); }

int read_regular_file(const std::string& path, std::vector<std::uint8_t>& bytes) { return read_whole(path, bytes); }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int create_directories(const std::string& path) { return create_chain(std::filesystem::path(path)); }

// unlink never removes a directory; it fails with the system's error instead.
int remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int file_identity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  identity = identity_of(st);
  return 0;
}

int entry_identity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  identity = identity_of(st);
  return 0;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag (some network ones): a hard link refuses a taken name as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // Neither flag nor hard links: look, then rename. Only such file systems keep this short window.
  struct stat st {};
  // lstat, so a dangling link also counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::optional<std::vector<std::string>> directory_entries(const std::string& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

PathParts split_path(std::string_view path) {
  const std::filesystem::path p(path);
  // "/in/x.gdt" gives "/in" and "x.gdt"; a trailing separator gives an empty name.
  return PathParts{p.parent_path().string(), p.filename().string()};
}

std::string join_path(std::string_view directory, std::string_view name) {
  // With an empty directory, operator/ yields the name alone; an absolute name replaces the
  // directory.
  return (std::filesystem::path(directory) / std::filesystem::path(name)).string();
}

}  // namespace vx::host
