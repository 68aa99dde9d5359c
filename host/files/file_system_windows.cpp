#include <windows.h>

#include <cerrno>

#include "host/files/file_system.h"
#include "host/files/path_syntax.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

// Closes a handle on every path out.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Readers share everything: a PVS that has the file open for writing still lets the bridge read
// it, and the bridge never keeps another program from renaming or deleting it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-nanosecond ticks since 1601 → nanoseconds since 1970.
std::int64_t unix_ns(const FILETIME& time) {
  const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{
      info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, unix_ns(info.ftLastWriteTime)};
}

int identity_through(const std::string& path, DWORD flags, FileIdentity& identity) {
  // No access rights asked: the attributes can be read even from a file another program holds
  // exclusively. FILE_FLAG_BACKUP_SEMANTICS opens directories too.
  Handle file(CreateFileW(to_wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  if (!file) return last_windows_errno();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return last_windows_errno();
  identity = identity_of(info);
  return 0;
}

template <class Bytes>
int read_once(const std::string& path, Bytes& bytes) {
  bytes.clear();
  const std::wstring wide = to_wide(path);
  // A directory cannot be opened for reading at all (access denied): named as Linux names it.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return last_windows_errno();
  // Pipes, consoles and devices are refused before a byte is read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return ENOTSUP;
  LARGE_INTEGER size{};
  GetFileSizeEx(file.get(), &size);
  std::size_t capacity = size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1 : 8192;
  bytes.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::size_t room = bytes.size() - used;
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + used, room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room), &got,
                  nullptr)) {
      const int error = last_windows_errno();
      bytes.clear();
      return error;
    }
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
  return 0;
}

// A PVS that writes a record may hold the file without sharing (or lock a range of it) for the
// moment it writes: the read waits that moment out, as a reader on Linux would simply have read
// after the writer. Beyond kBusyWait the file counts as taken (EBUSY) and the import's own
// settling decides.
constexpr DWORD kBusyWaitMs = 2000;
constexpr DWORD kBusyStepMs = 25;

template <class Bytes>
int read_whole(const std::string& path, Bytes& bytes) {
  const ULONGLONG until = GetTickCount64() + kBusyWaitMs;
  for (;;) {
    const int error = read_once(path, bytes);
    if (error != EBUSY || GetTickCount64() >= until) return error;
    Sleep(kBusyStepMs);
  }
}

}  // namespace

int read_regular_file(const std::string& path, std::string& bytes) { return read_whole(path, bytes); }

int read_regular_file(const std::string& path, std::vector<std::uint8_t>& bytes) { return read_whole(path, bytes); }

bool is_directory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) {
  FileIdentity ignored;
  const int error = identity_through(path, 0, ignored);
  // A file another program holds without sharing is there all the same.
  return error == 0 || error == EBUSY;
}

int create_directories(const std::string& path) {
  if (path.empty()) return 0;
  if (CreateDirectoryW(to_wide(path).c_str(), nullptr)) return 0;
  int error = last_windows_errno();
  if (error != ENOENT) return is_directory(path) ? 0 : error;
  const PathParts parts = split_path(path);
  if (parts.directory.empty() || parts.directory == path) return error;
  if (int parent_error = create_directories(parts.directory); parent_error != 0) return parent_error;
  if (CreateDirectoryW(to_wide(path).c_str(), nullptr)) return 0;
  error = last_windows_errno();
  return is_directory(path) ? 0 : error;
}

int remove_file(const std::string& path) {
  const std::wstring wide = to_wide(path);
  if (DeleteFileW(wide.c_str())) return 0;
  const int error = last_windows_errno();
  // Windows answers "access denied" for a directory; the command says what Linux says.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  return error;
}

int file_identity(const std::string& path, FileIdentity& identity) { return identity_through(path, 0, identity); }

int entry_identity(const std::string& path, FileIdentity& identity) {
  return identity_through(path, FILE_FLAG_OPEN_REPARSE_POINT, identity);
}

// Without MOVEFILE_REPLACE_EXISTING a taken name fails (ERROR_ALREADY_EXISTS → EEXIST).
int rename_no_replace(const std::string& from, const std::string& to) {
  if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return last_windows_errno();
}

std::optional<std::vector<std::string>> directory_entries(const std::string& directory) {
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileExW(to_wide(join_path(directory, "*")).c_str(), FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // An empty directory still lists "." and ".."; nothing found means it cannot be listed.
  if (listing == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(to_utf8(name));
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return names;
}

PathParts split_path(std::string_view path) {
  const std::size_t root = path_root_length(path);
  std::size_t separator = std::string_view::npos;
  for (std::size_t i = path.size(); i > root; --i) {
    if (is_path_separator(path[i - 1])) {
      separator = i - 1;
      break;
    }
  }
  if (separator == std::string_view::npos)
    return PathParts{std::string(path.substr(0, root)), std::string(path.substr(root))};
  // "a\\b" has the directory "a": separators before the name belong to neither part.
  std::size_t directory_end = separator;
  while (directory_end > root && is_path_separator(path[directory_end - 1])) --directory_end;
  return PathParts{std::string(path.substr(0, directory_end == 0 ? root : directory_end)),
                   std::string(path.substr(separator + 1))};
}

std::string join_path(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path(directory);
  if (!is_path_separator(path.back()) && !(path.size() == 2 && path[1] == ':')) path += preferred_path_separator();
  path += name;
  return path;
}

}  // namespace vx::host
