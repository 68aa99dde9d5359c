#include "host/stores/settings_file.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "host/files/path_syntax.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"
#include "host/stores/settings_store.h"

namespace vx::host {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Every sharing mode: a reader never stands in the way of the replacing rename.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<SettingsFileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  // FILETIME counts 100 ns steps.
  return SettingsFileIdentity{
      info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
      join(info.nFileSizeHigh, info.nFileSizeLow),
      static_cast<long long>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)) * 100};
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Creates `directory` and its missing parents. Inside the profile, new folders inherit an ACL
// that gives the operator (and the system) access only.
void create_settings_directories(const std::filesystem::path& directory) {
  std::error_code ignored;  // a failure shows when the file in it cannot be made
  std::filesystem::create_directories(directory, ignored);
}

// Windows refuses to rename onto a file that another program has open (a virus scanner, a backup,
// an editor) even when it shares deletion. Such readers let go within moments: the rename is
// tried again for about two seconds before the write counts as failed.
DWORD rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return error;
    Sleep(50);
  }
  return error;
}

}  // namespace

std::filesystem::path settings_directory() {
  if (const wchar_t* dir = _wgetenv(L"VELANTRIX_CONFIG_DIR"); dir && *dir) return std::filesystem::path(dir);
  std::filesystem::path base;
  wchar_t* roaming = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming)))
    base = std::filesystem::path(roaming);
  CoTaskMemFree(roaming);
  // A profile without a known folder (a service account): what the environment says.
  if (base.empty())
    if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata) base = std::filesystem::path(appdata);
  if (base.empty()) base = std::filesystem::path(L".");
  return base / L"Velantrix" / L"PVS Bridge";
}

std::string settings_path_text(const std::filesystem::path& path) { return path_text(path); }

SettingsFileLock::SettingsFileLock(const std::filesystem::path& settings_file) {
  create_settings_directories(settings_file.parent_path());
  std::filesystem::path lock_path = settings_file;
  lock_path += L".lock";
  HANDLE lock_file = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock_file == INVALID_HANDLE_VALUE) return;
  // Locks belong to the handle: two stores in one process exclude each other as two processes do.
  // The handle is synchronous, so this waits until the lock is free.
  OVERLAPPED whole{};
  if (!LockFileEx(lock_file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
    CloseHandle(lock_file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(lock_file);
}

SettingsFileLock::~SettingsFileLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

std::optional<SettingsFileIdentity> settings_file_identity(const std::filesystem::path& path) {
  // Backup semantics: a directory in the file's place has an identity too (and is unreadable).
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  return identity_of(file.get());
}

SettingsFileContent read_settings_file(const std::filesystem::path& path) {
  using State = SettingsFileContent::State;
  Handle file(
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return {};
    return {State::unreadable, {}, {}, windows_error_text(error)};
  }
  SettingsFileContent content;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr))
      return {State::unreadable, {}, {}, windows_error_text(GetLastError())};
    if (n == 0) break;
    content.text.append(buf, n);
  }
  std::optional<SettingsFileIdentity> identity = identity_of(file.get());
  if (!identity) return {State::unreadable, {}, {}, windows_error_text(GetLastError())};
  content.state = State::read;
  content.identity = *identity;
  return content;
}

MovedAside move_settings_file_aside(const std::filesystem::path& path, const std::filesystem::path& aside) {
  std::filesystem::path name = aside;
  // Without MOVEFILE_REPLACE_EXISTING the rename never replaces a file kept aside earlier.
  for (int n = 2; !MoveFileExW(path.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH); ++n) {
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || n > 1000)
      return {{}, windows_error_text(error)};
    name = aside;
    name += L"-" + std::to_wstring(n);
  }
  return {name, {}};
}

std::string replace_settings_file(const std::filesystem::path& path, std::string_view text,
                                  SettingsFileIdentity& written) {
  create_settings_directories(path.parent_path());
  // A hidden temporary file beside the settings (same volume, so the rename is one step).
  std::random_device random;
  std::filesystem::path part =
      path.parent_path() / (L"." + path.filename().native() + L"." + std::to_wstring(random()) + L".part");
  HANDLE raw = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return windows_error_text(GetLastError());
  DWORD error = ERROR_SUCCESS;
  {
    Handle file(raw);
    for (std::size_t done = 0; done < text.size() && error == ERROR_SUCCESS;) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
      if (!WriteFile(file.get(), text.data() + done, chunk, &n, nullptr)) error = GetLastError();
      done += n;
    }
    // On disk before the rename makes it the settings: a power cut leaves the old or the new.
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file.get())) error = GetLastError();
  }
  if (error == ERROR_SUCCESS) error = rename_over(part, path);
  if (error != ERROR_SUCCESS) {
    DeleteFileW(part.c_str());
    return windows_error_text(error);
  }
  // Still under the lock: nobody else has replaced it since.
  written = settings_file_identity(path).value_or(SettingsFileIdentity{});
  return {};
}

}  // namespace vx::host
