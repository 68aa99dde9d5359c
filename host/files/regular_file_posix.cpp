/*
 * Opens read-only, retrying when a signal interrupts the open, then checks the opened descriptor
 * itself with fstat, so the file tested is the one read; each refusal goes through `refused` and
 * closes the descriptor via UniqueFd.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/commands/system_error.h"
#include "host/files/regular_file.h"

namespace vx::host {

namespace {

// Fills the error number and its text together, keeping any fstat status already in the result.
OpenedRegularFile refused(OpenedRegularFile file, int error_number) {
  file.error_number = error_number;
  file.error = system_error_text(error_number);
  return file;
}

}  // namespace

OpenedRegularFile open_regular_file(const std::string& path) {
  OpenedRegularFile file;
  int raw;
  do raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) return refused(std::move(file), errno);
  UniqueFd fd(raw);
  if (::fstat(fd.get(), &file.status) != 0) return refused(std::move(file), errno);
  if (!S_ISREG(file.status.st_mode)) return refused(std::move(file), S_ISDIR(file.status.st_mode) ? EISDIR : ENOTSUP);
  file.fd = std::move(fd);
  return file;
}

}  // namespace vx::host
