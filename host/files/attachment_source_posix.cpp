/*
 * Opens an import attachment on POSIX: open_regular_file checks and opens the path, the size is
 * taken once from the stat it returns, and the descriptor moves into a PosixAttachmentFile that
 * reads at a given offset with pread, so several readers never share a file position.
 */
#include "host/files/file_attachment_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/commands/system_error.h"
#include "host/files/regular_file.h"

namespace vx::host {

namespace {

class PosixAttachmentFile final : public core::AttachmentFile {
 public:
  PosixAttachmentFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    for (;;) {
      // Retried only on EINTR; a short count, or 0 at end of file, goes back to the caller as it
      // is.
      ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw core::AttachmentError(system_error_text(errno));
    }
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<core::AttachmentFile> FileAttachmentSource::open(const std::string& path) {
  OpenedRegularFile file = open_regular_file(path);
  if (!file.error.empty()) throw core::AttachmentError(file.error);
  auto size = static_cast<std::uint64_t>(file.status.st_size);
  // Read once, front to back: a larger read-ahead, and no reason to keep the pages afterwards.
  ::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixAttachmentFile>(std::move(file.fd), size);
}

}  // namespace vx::host
