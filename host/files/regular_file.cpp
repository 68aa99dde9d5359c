/*
 * Opens a path read-only and keeps the descriptor only when fstat on that descriptor shows a
 * regular file; each refusal fills `error` with the system text and returns early, closing the
 * descriptor through UniqueFd.
 */
#include "host/files/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/commands/system_error.h"

namespace vx::host {

OpenedRegularFile open_regular_file(const std::string& path) {
  OpenedRegularFile file;
  int raw;
  do raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    file.error = system_error_text(errno);
    return file;
  }
  UniqueFd fd(raw);
  if (::fstat(fd.get(), &file.status) != 0) {
    file.error = system_error_text(errno);
    return file;
  }
  if (!S_ISREG(file.status.st_mode)) {
    // FIFOs, sockets and devices, anything neither regular nor a directory, are reported as
    // ENOTSUP.
    file.error = system_error_text(S_ISDIR(file.status.st_mode) ? EISDIR : ENOTSUP);
    return file;
  }
  file.fd = std::move(fd);
  return file;
}

}  // namespace vx::host
