#pragma once

#include <optional>
#include <string>
#include <vector>

// What the reporter asks the file system about the watched directory, one implementation per
// platform (host/platform/<system>/directory_entries.cpp). Paths are UTF-8.
namespace vx::host {

// A file as it is now, so a later look can tell whether it changed.
struct EntryStamp {
  bool regular = false;  // a plain file (not a directory or device)
  long long size = 0;
  long long mtime_ns = 0;
};

// The file at `path` now, following symbolic links (a link to a file counts as that file);
// none when nothing is there or the link dangles.
std::optional<EntryStamp> stamp_of(const std::string& path);

// The names of the entries of `directory` (without "." and ".."), in the order the system lists
// them; none when the directory cannot be listed.
std::optional<std::vector<std::string>> list_entry_names(const std::string& directory);

}  // namespace vx::host
