#include <windows.h>

#include <cerrno>

#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"
#include "host/files/temporary_name.h"
#include "host/files/file_system.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

std::string write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return windows_error_text(GetLastError());
    if (written == 0) return kWriteZeroText;
    bytes.remove_prefix(written);
  }
  return {};
}

// Windows says "path not found" where a component of the directory is a file: the text Linux
// gives for it ("Not a directory") when an existing ancestor of the directory is not one.
std::string create_error_text(DWORD code, const std::string& directory) {
  if (code == ERROR_PATH_NOT_FOUND) {
    for (std::string at = directory; !at.empty();) {
      if (exists(at)) {
        if (!is_directory(at)) return system_error_text(ENOTDIR);
        break;
      }
      std::string parent = split_path(at).directory;
      if (parent == at) break;
      at = std::move(parent);
    }
  }
  return windows_error_text(code);
}

}  // namespace

// The same contract as on Linux with Windows' means: the temporary file is created with
// CREATE_NEW (never someone else's file), flushed with FlushFileBuffers and moved onto the target
// with MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which returns only once the
// rename is on disk, so sync_directory has nothing left to do. The permission bits of `mode` do
// not exist here: a new file inherits the directory's ACL, as any file created there does.
std::string write_file_atomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options) {
  const PathParts parts = split_path(path);
  const std::string& file_name = parts.name;
  if (file_name.empty() || file_name == "." || file_name == "..") {
    // Nothing to rename onto: let the plain create report what is wrong with the path.
    HANDLE plain =
        CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (plain == INVALID_HANDLE_VALUE) return windows_error_text(GetLastError());
    std::string error = write_all(plain, bytes);
    CloseHandle(plain);
    return error;
  }

  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = to_wide(join_path(parts.directory, temporary_name_for(file_name)));
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return create_error_text(GetLastError(), parts.directory);
  }
  if (file == INVALID_HANDLE_VALUE) return system_error_text(EEXIST);
  auto fail = [&](std::string error) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(temp.c_str());
    return error;
  };

  if (std::string e = write_all(file, bytes); !e.empty()) return fail(e);
  if (!FlushFileBuffers(file)) return fail(windows_error_text(GetLastError()));
  if (options.written) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
      *options.written = {};
      options.written->st_mode = S_IFREG;
      options.written->st_size = static_cast<decltype(options.written->st_size)>(
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    }
  }
  CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(temp.c_str(), to_wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    // A directory under the target's name is refused as "access denied"; Linux names it.
    return fail(code == ERROR_ACCESS_DENIED && is_directory(path) ? system_error_text(EISDIR)
                                                                  : windows_error_text(code));
  }
  return {};
}

}  // namespace vx::host
