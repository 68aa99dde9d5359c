/*
 * Locates, locks, reads and replaces the settings file on Linux. SettingsFileLock serializes
 * writers with an exclusive flock on a sibling ".lock" file, held until the object is destroyed.
 * Reads and replacements both report an identity (device, inode, size, nanosecond mtime), so a
 * caller can compare identities to see whether the file changed in between. A file can be renamed
 * aside without overwriting anything already there.
 */
#include "host/stores/settings_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"
#include "host/files/path_syntax.h"
#include "host/files/private_directory.h"
#include "host/files/unique_fd.h"
#include "host/stores/settings_store.h"

namespace vx::host {

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The mtime becomes one nanosecond count, e.g. tv_sec 2 and tv_nsec 5 give 2000000005. A
// replacement with a new inode differs even when its size and time match.
SettingsFileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

}  // namespace

// An explicit override directory is used as given. XDG_CONFIG_HOME counts only when absolute. An
// empty HOME falls back to the current directory.
std::filesystem::path settings_directory() {
  if (std::string dir = env_or_empty("VELANTRIX_CONFIG_DIR"); !dir.empty()) return dir;
  if (std::string xdg = env_or_empty("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/')
    return std::filesystem::path(xdg) / "velantrix-bridge";
  std::string home = env_or_empty("HOME");
  return std::filesystem::path(home.empty() ? "." : home) / ".config" / "velantrix-bridge";
}

std::string settings_path_text(const std::filesystem::path& path) { return path_text(path); }

SettingsFileLock::SettingsFileLock(const std::filesystem::path& settings_file) {
  create_private_directory(settings_file.parent_path());  // a failure shows when the lock file cannot be opened
  std::string path = settings_file.string() + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // If the lock file cannot be opened, no lock is taken and handle_ is not set.
  if (fd < 0) return;
  // A signal that interrupts the wait restarts it; any other failure ends the loop.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  handle_ = fd;
}

SettingsFileLock::~SettingsFileLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing releases the lock
}

std::optional<SettingsFileIdentity> settings_file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

SettingsFileContent read_settings_file(const std::filesystem::path& path) {
  SettingsFileContent content;
  UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    // A missing file (ENOENT) returns the default content, which is distinct from unreadable
    // content that carries the error text.
    if (errno != ENOENT) content = {SettingsFileContent::State::unreadable, {}, {}, system_error_text(errno)};
    return content;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {SettingsFileContent::State::unreadable, {}, {}, system_error_text(errno)};
    if (n == 0) break;
    content.text.append(buf, static_cast<std::size_t>(n));
  }
  struct stat st {};
  // The identity comes from the open descriptor, so it describes the bytes just read even if the
  // path was replaced meanwhile.
  fstat(in.get(), &st);
  content.state = SettingsFileContent::State::read;
  content.identity = identity_of(st);
  return content;
}

MovedAside move_settings_file_aside(const std::filesystem::path& path, const std::filesystem::path& aside) {
  std::string name = aside.string();
  // RENAME_NOREPLACE never clobbers an existing file. If "x.bad" and "x.bad-2" exist, the file
  // becomes "x.bad-3"; the last name tried is "-1000".
  for (int n = 2; renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0; ++n) {
    if (errno != EEXIST || n > 1000) return {{}, system_error_text(errno)};
    name = aside.string() + "-" + std::to_string(n);
  }
  return {name, {}};
}

std::string replace_settings_file(const std::filesystem::path& path, std::string_view text,
                                  SettingsFileIdentity& written) {
  create_private_directory(path.parent_path());  // a failure shows as the write's error below
  struct stat st {};
  std::string error =
      write_file_atomically(path.string(), text, {.mode = 0600, .sync_directory = true, .written = &st});
  // written changes only on success, taking the new file's stat.
  if (error.empty()) written = identity_of(st);
  return error;
}

}  // namespace vx::host
