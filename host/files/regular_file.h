#pragma once

#include <sys/stat.h>

#include <string>

#include "host/files/unique_fd.h"

namespace vx::host {

// A regular file opened for reading, or the system error text why not.
struct OpenedRegularFile {
  UniqueFd fd;
  struct stat status {};
  std::string error;  // empty when `fd` is open
};

// Opens `path` for reading, following symbolic links, and refuses anything that is not a
// regular file before a byte is read: a directory as the system reports it ("Is a directory"),
// a FIFO, socket or device as not supported (/dev/zero never ends). The open never blocks (a
// FIFO without a writer would hold the caller for good); O_NONBLOCK stays set, which reads of
// a regular file ignore.
OpenedRegularFile open_regular_file(const std::string& path);

}  // namespace vx::host
