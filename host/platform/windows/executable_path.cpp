#include "host/platform/windows/executable_path.h"

#include <windows.h>

namespace vx::host {

std::wstring this_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);  // cut off: the path is longer than the buffer
  }
}

}  // namespace vx::host
