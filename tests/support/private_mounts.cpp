/*
 * Enters a user and mount namespace once and caches the outcome. The other helpers then mount a
 * tmpfs, remount it read-only or writable, and fill a file system until writes fail.
 */
#include "tests/support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vx::test {

namespace {

// An empty outer optional means no attempt yet; an empty inner one means success, and otherwise it
// holds the reason.
std::optional<std::optional<std::string>> g_result;

bool write_proc(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> enter_private_mounts() {
  if (g_result) return *g_result;
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  std::optional<std::string> why;
  // The new user namespace grants the capability needed to make a mount namespace without root.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    why = errno_text("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
  } else if (!write_proc("/proc/self/setgroups", "deny") ||
             !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
             !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
    why = "the user namespace's id maps could not be written";
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = errno_text("mount --make-rprivate /");
  }
  g_result = why;
  return why;
}

std::optional<std::string> private_mounts_unavailable() {
  if (!g_result) return std::string("no private mount namespace was entered");
  return *g_result;
}

void mount_small_tmpfs(const std::filesystem::path& dir, std::size_t bytes) {
  std::filesystem::create_directories(dir);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    throw std::runtime_error(errno_text("mount tmpfs on " + dir.string()));
}

void set_read_only(const std::filesystem::path& dir, bool read_only) {
  // A bind remount changes only this mount's flags; nosuid and nodev are repeated as
  // mount_small_tmpfs set them.
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
  if (::mount(nullptr, dir.c_str(), nullptr, flags, nullptr) != 0)
    throw std::runtime_error(errno_text("remount " + dir.string()));
}

std::size_t fill_up(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(errno_text("open " + file.string()));
  std::vector<char> block(4096, 'x');
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    // Stops on the first failed or empty write, such as when the file system is full.
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  // Small writes take the last bytes of a partly filled page.
  for (;;) {
    if (::write(fd, "x", 1) != 1) break;
    ++total;
  }
  ::close(fd);
  return total;
}

}  // namespace vx::test
