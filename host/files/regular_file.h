#pragma once

#include <sys/stat.h>

#include <string>

#include "host/files/unique_fd.h"

namespace vx::host {

// A regular file opened for reading, or the error number why not.
struct OpenedRegularFile {
  UniqueFd fd;
  struct stat status {};
  int error_number = 0;  // 0 when `fd` is open
  std::string error;     // the system error text of error_number; empty when `fd` is open
};

// Opens `path` for reading, following symbolic links, and refuses anything that is not a
// regular file before a byte is read: a directory as the system reports it ("Is a directory"),
// a FIFO, socket or device as not supported (/dev/zero never ends). The open never blocks (a
// FIFO without a writer would hold the caller for good); O_NONBLOCK stays set, which reads of
// a regular file ignore. POSIX only: Windows reads through file_system_windows.cpp.
OpenedRegularFile open_regular_file(const std::string& path);

}  // namespace vx::host
