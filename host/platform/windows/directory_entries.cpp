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

std::optional<std::vector<std::string>> list_entry_names(const std::string& directory) {
  std::wstring pattern = to_wide(directory);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) {
    // An empty directory still lists "." and ".."; nothing found means it cannot be listed.
    return std::nullopt;
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(to_utf8(name));
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  return names;
}

}  // namespace vx::host
