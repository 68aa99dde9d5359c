#include <windows.h>

#include <cerrno>

#include "host/commands/system_error.h"
#include "host/files/file_attachment_source.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

class WindowsAttachmentFile final : public core::AttachmentFile {
 public:
  WindowsAttachmentFile(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
  ~WindowsAttachmentFile() override { CloseHandle(file_); }
  WindowsAttachmentFile(const WindowsAttachmentFile&) = delete;
  WindowsAttachmentFile& operator=(const WindowsAttachmentFile&) = delete;

  std::uint64_t size() const override { return size_; }

  // The offset travels in the OVERLAPPED of a synchronous handle: a positional read, as pread.
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = out.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(out.size());
    if (ReadFile(file_, out.data(), want, &got, &at)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    throw core::AttachmentError(system_error_text(last_windows_errno()));
  }

 private:
  HANDLE file_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<core::AttachmentFile> FileAttachmentSource::open(const std::string& path) {
  const std::wstring wide = to_wide(path);
  // A directory cannot be opened for reading at all (access denied): named as Linux names it.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw core::AttachmentError(system_error_text(EISDIR));
  // Shared for reading, writing and deleting: the PVS may still hold the file, and the bridge
  // never keeps it from renaming or deleting it.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw core::AttachmentError(system_error_text(last_windows_errno()));
  // Pipes, consoles and devices are refused before a byte is read.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw core::AttachmentError(system_error_text(ENOTSUP));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    const int error = last_windows_errno();
    CloseHandle(file);
    throw core::AttachmentError(system_error_text(error));
  }
  return std::make_unique<WindowsAttachmentFile>(file, static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace vx::host
