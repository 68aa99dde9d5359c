#include "host/files/atomic_write.h"
#include "host/files/temporary_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/commands/system_error.h"
#include "host/files/unique_fd.h"

namespace vx::host {

namespace {

// Writes all bytes; a signal interrupting a write repeats it, a partial write continues.
std::string write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    if (n == 0) return kWriteZeroText;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string write_file_atomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options) {
  const mode_t create_mode = options.mode.value_or(0666);
  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  std::string file_name = target.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    // Nothing to rename onto: let the plain open report what is wrong with the path.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode));
    if (!fd) return system_error_text(errno);
    if (std::string e = write_all(fd.get(), bytes); !e.empty()) return e;
    return fd.close() == 0 ? std::string() : system_error_text(errno);
  }

  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = (dir / temporary_name_for(file_name)).string();
    // O_EXCL: never someone else's file. Without a fixed mode the kernel applies the umask (and
    // any default ACL) exactly as for the target itself.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw < 0 && errno != EEXIST) return system_error_text(errno);
  }
  if (raw < 0) return system_error_text(EEXIST);
  UniqueFd fd(raw);
  auto fail = [&](std::string error) {
    ::unlink(temp.c_str());
    return error;
  };

  if (options.mode) {
    // The umask must not widen or narrow a fixed mode (the settings file is always 0600).
    if (::fchmod(fd.get(), *options.mode) != 0) return fail(system_error_text(errno));
  } else {
    // Replacing a file keeps the permissions it had, as truncating it in place would.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd.get(), existing.st_mode & 07777);
  }

  if (std::string e = write_all(fd.get(), bytes); !e.empty()) return fail(e);
  // File systems without fsync (EINVAL) still get the rename.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(system_error_text(errno));
  if (options.written) ::fstat(fd.get(), options.written);
  if (fd.close() != 0) return fail(system_error_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(system_error_text(errno));
  if (options.sync_directory) {
    UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
  }
  return {};
}

}  // namespace vx::host
