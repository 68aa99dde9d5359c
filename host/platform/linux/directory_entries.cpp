/*
 * Stats a path, following links, into whether it is a regular file, its size and its modification
 * time in nanoseconds.
 */
#include "host/watcher/directory_entries.h"

#include <sys/stat.h>

namespace vx::host {

std::optional<EntryStamp> stamp_of(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return EntryStamp{S_ISREG(info.st_mode), static_cast<long long>(info.st_size),
                    info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

}  // namespace vx::host
