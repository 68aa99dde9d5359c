#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vx::host {

// A file the bridge only ever appends lines to (the activity log on disk), private to the user.
// Every append goes to the end, also when another program has the file open meanwhile.
class AppendFile {
 public:
  // Opens `path` (UTF-8) for appending and creates it when missing: mode 0600 on Linux, where a
  // file left with wider rights becomes private too; on Windows with the rights its directory
  // passes on. 0, or the errno when it cannot.
  static int open(const std::string& path, std::unique_ptr<AppendFile>& file);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes all of `bytes` at the end of the file. 0, or the errno.
  int append(std::string_view bytes);

 private:
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Creates `directory` (UTF-8) and the parents it lacks, private to the user: each 0700 on Linux,
// and a directory made earlier with wider rights becomes private; on Windows with the rights the
// parent passes on (below %LOCALAPPDATA%, the user's alone). 0, or the errno.
int make_private_directories(const std::string& directory);

}  // namespace vx::host
