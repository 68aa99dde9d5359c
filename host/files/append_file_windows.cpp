#include "host/files/append_file.h"

#include <windows.h>

#include <cerrno>

#include "host/files/file_system.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

int AppendFile::open(const std::string& path, std::unique_ptr<AppendFile>& file) {
  // FILE_APPEND_DATA alone: every write lands at the end, as O_APPEND does. Readers (an editor,
  // `log`) and a rotation may open or delete the file meanwhile.
  HANDLE handle = ::CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_windows_errno();
  file.reset(new AppendFile(reinterpret_cast<std::intptr_t>(handle)));
  return 0;
}

AppendFile::~AppendFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

int AppendFile::append(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + written, chunk, &n, nullptr))
      return last_windows_errno();
    if (n == 0) return ENOSPC;
    written += n;
  }
  return 0;
}

int make_private_directories(const std::string& directory) { return create_directories(directory); }

}  // namespace vx::host
