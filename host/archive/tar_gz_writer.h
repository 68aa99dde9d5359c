#pragma once

#include <filesystem>
#include <string>
#include <string_view>

struct archive;

namespace vx::cli {

// Writes a gzip-compressed tar archive (POSIX pax format, readable by `tar xzf`) member by member,
// through libarchive. The file is created with mode 0600: a support bundle is the technician's,
// not every local user's. Failures throw std::runtime_error with a German text.
class TarGzWriter {
 public:
  explicit TarGzWriter(const std::filesystem::path& file);
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  // One regular file `name` (a relative path inside the archive) with `content`.
  void add(const std::string& name, std::string_view content);
  // Writes the end of the archive and closes the file; nothing may be added afterwards.
  void finish();

 private:
  [[noreturn]] void fail(const std::string& what);
  std::filesystem::path file_;
  archive* archive_ = nullptr;
  int fd_ = -1;
};

}  // namespace vx::cli
