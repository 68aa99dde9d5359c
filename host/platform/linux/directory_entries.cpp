#include "host/watcher/directory_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

namespace vx::host {

std::optional<EntryStamp> stamp_of(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return EntryStamp{S_ISREG(info.st_mode), static_cast<long long>(info.st_size),
                    info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

std::optional<std::vector<std::string>> list_entry_names(const std::string& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace vx::host
