#include "host/watcher/network_file_system.h"

#include <sys/vfs.h>

namespace vx::host {

namespace {

// File system magic numbers of statfs(2).
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;

}  // namespace

bool is_network_file_system(const std::string& directory) {
  struct statfs info {};
  if (::statfs(directory.c_str(), &info) != 0) return false;
  // 32 bits of magic; a signed f_type must not sign-extend them.
  const unsigned long type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
  return type == kNfs || type == kSmb || type == kCifs || type == kSmb2;
}

}  // namespace vx::host
