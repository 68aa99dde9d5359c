#include "host/watcher/network_file_system.h"

#include <windows.h>

#include "host/platform/windows/wide_text.h"

namespace vx::host {

bool is_network_file_system(const std::string& directory) {
  // The volume the directory lies on: a mapped drive letter (Z:\) or a share (\\server\share\).
  const std::wstring wide = to_wide(directory);
  wchar_t volume[MAX_PATH + 1];
  if (wide.empty() || !GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1)) return false;
  return GetDriveTypeW(volume) == DRIVE_REMOTE;
}

}  // namespace vx::host
