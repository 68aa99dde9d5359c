#include "host/watcher/directory_entries.h"

#include <windows.h>

#include "host/platform/windows/wide_text.h"

namespace vx::host {

std::optional<EntryStamp> stamp_of(const std::string& path) {
  // Opening follows links (a dangling one fails); backup semantics open directories too. No
  // access to the content is asked for, so a file the PVS holds without sharing still answers.
  HANDLE file =
      CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known) return std::nullopt;
  const auto join = [](DWORD high, DWORD low) {
    return static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
  };
  const bool regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  // FILETIME counts 100 ns steps.
  return EntryStamp{regular, join(info.nFileSizeHigh, info.nFileSizeLow),
                    join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) * 100};
}

}  // namespace vx::host
