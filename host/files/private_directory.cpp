#include "host/files/private_directory.h"

#include <sys/stat.h>

#include <cerrno>

namespace vx::host {

std::error_code create_private_directory(const std::filesystem::path& directory) {
  std::error_code error;
  if (std::filesystem::is_directory(directory, error)) return {};
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    std::filesystem::create_directories(directory.parent_path(), error);
    if (error) return error;
  }
  // mkdir with the mode at once: a chmod afterwards would leave a moment with the umask's mode.
  // The umask can only take bits away from 0700, never add any.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  if (!std::filesystem::is_directory(directory, error))
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace vx::host
