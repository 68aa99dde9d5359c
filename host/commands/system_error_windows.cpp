#include <windows.h>
#include <winsock2.h>

#include <cerrno>
#include <cstdio>

#include "host/commands/system_error.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

// The C runtime's numbers differ from Linux for some errors (ENAMETOOLONG is 38 here, 36 there):
// each is named with the Linux number and the GNU C library's "C" text, which is what the Linux
// build reports for the same failure.
struct Known {
  int number;        // the C runtime's constant on this system
  int linux_number;  // what the Linux build prints
  const char* text;
};

constexpr Known kKnown[] = {
    {EPERM, 1, "Operation not permitted"},
    {ENOENT, 2, "No such file or directory"},
    {EINTR, 4, "Interrupted system call"},
    {EIO, 5, "Input/output error"},
    {EBADF, 9, "Bad file descriptor"},
    {ENOMEM, 12, "Cannot allocate memory"},
    {EACCES, 13, "Permission denied"},
    {EBUSY, 16, "Device or resource busy"},
    {EEXIST, 17, "File exists"},
    {EXDEV, 18, "Invalid cross-device link"},
    {ENOTDIR, 20, "Not a directory"},
    {EISDIR, 21, "Is a directory"},
    {EINVAL, 22, "Invalid argument"},
    {EMFILE, 24, "Too many open files"},
    {EFBIG, 27, "File too large"},
    {ENOSPC, 28, "No space left on device"},
    {EROFS, 30, "Read-only file system"},
    {EPIPE, 32, "Broken pipe"},
    {EADDRINUSE, 98, "Address already in use"},
    {EADDRNOTAVAIL, 99, "Cannot assign requested address"},
    {ENOBUFS, 105, "No buffer space available"},
    {ENAMETOOLONG, 36, "File name too long"},
    {ENOTEMPTY, 39, "Directory not empty"},
    {EILSEQ, 84, "Invalid or incomplete multibyte or wide character"},
    {ENOTSUP, 95, "Operation not supported"},
};

}  // namespace

int errno_for_windows_error(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    // Another program (the PVS still writing) holds the file open: a passing state, as a busy
    // resource is on Linux.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    // Winsock's own codes, as far as the host reports them (the loopback endpoint's port).
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEACCES:
      return EACCES;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAEMFILE:
      return EMFILE;
    case WSAENOBUFS:
      return ENOBUFS;
    default:
      return -static_cast<int>(code);
  }
}

std::string windows_error_text(unsigned long code) { return system_error_text(errno_for_windows_error(code)); }

int last_windows_errno() { return errno_for_windows_error(GetLastError()); }

std::string system_error_text(int error_number) {
  if (error_number < 0) {
    char text[48];
    std::snprintf(text, sizeof text, "Windows error %d", -error_number);
    return std::string(text) + " (os error " + std::to_string(-error_number) + ")";
  }
  for (const Known& known : kKnown)
    if (known.number == error_number)
      return std::string(known.text) + " (os error " + std::to_string(known.linux_number) + ")";
  return "Unknown error " + std::to_string(error_number) + " (os error " + std::to_string(error_number) + ")";
}

// libstdc++ on Windows files the Windows error codes of its file-system calls under the system
// category and the C runtime's numbers under the generic one.
std::string system_error_text(const std::error_code& code) {
  const std::error_category& category = code.category();
  if (category == std::generic_category()) return system_error_text(code.value());
  if (category == std::system_category()) return windows_error_text(static_cast<unsigned long>(code.value()));
  return code.message();
}

int system_error_number(const std::error_code& code) {
  const std::error_category& category = code.category();
  if (category == std::generic_category()) return code.value();
  if (category == std::system_category()) return errno_for_windows_error(static_cast<unsigned long>(code.value()));
  return -1;
}

}  // namespace vx::host
