#include "host/files/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vx::host {

int AppendFile::open(const std::string& path, std::unique_ptr<AppendFile>& file) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return errno;
  // A file left with wider rights (copied in, an older bridge) becomes private as well.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  file.reset(new AppendFile(fd));
  return 0;
}

AppendFile::~AppendFile() { ::close(static_cast<int>(handle_)); }

int AppendFile::append(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int make_private_directories(const std::string& directory) {
  std::filesystem::path partial;
  for (const auto& part : std::filesystem::path(directory)) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int error = errno;
    struct stat st {};
    // A parent this user may not write to (/home) answers EACCES even though it exists.
    if (::stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return error;
  }
  // Made before by someone else's umask, or by an older bridge: private from now on.
  if (::chmod(directory.c_str(), 0700) != 0) return errno;
  return 0;
}

}  // namespace vx::host
