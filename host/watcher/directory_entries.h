#pragma once

#include <optional>
#include <string>

// What the reporter asks the file system about a file it saw in the watched directory (the
// listing itself is the file layer's directory_entries), one implementation per platform
// (host/platform/<system>/directory_entries.cpp). Paths are UTF-8.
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

}  // namespace vx::host
