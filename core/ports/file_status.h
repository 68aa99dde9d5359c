#pragma once

#include <cstdint>

namespace vx::core {

// What tells whether a file changed between two looks at it.
struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the Unix epoch
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const FileStatus&) const = default;
};

}  // namespace vx::core
