#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The settings file as each platform keeps it (host/platform/<system>/settings_file.cpp): where
// it lies, the lock all processes take around it, and how it is read and replaced. What the
// settings mean, and how a change is merged, is host/stores/settings_store.cpp, the same everywhere.
namespace vx::host {

// What tells one version of the settings file from another: another file put in its place, or
// the same file changed.
struct SettingsFileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const SettingsFileIdentity&) const = default;
};

// Held while a process reads or replaces the settings file `settings_file`: serialises every
// process (and every store object) using that file. The lock file beside it is never removed
// (removing it would let two writers hold different locks). A lock file that cannot be made
// leaves the caller unlocked; the write that follows then names the cause.
class SettingsFileLock {
 public:
  explicit SettingsFileLock(const std::filesystem::path& settings_file);
  ~SettingsFileLock();
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

 private:
  std::intptr_t handle_ = -1;
};

// The identity of the file at `path` now; none when nothing is there.
std::optional<SettingsFileIdentity> settings_file_identity(const std::filesystem::path& path);

struct SettingsFileContent {
  enum class State { missing, read, unreadable } state = State::missing;
  std::string text;               // when read
  SettingsFileIdentity identity;  // when read: of the file the text came from
  std::string error;              // when unreadable: the system's error text
};

// Reads the whole file at `path`.
SettingsFileContent read_settings_file(const std::filesystem::path& path);

struct MovedAside {
  std::filesystem::path name;  // the name the file has now; empty when it could not be moved
  std::string error;           // the system's error text when it could not
};

// Renames `path` to `aside`, or where that is taken to `aside`-2, -3 …: never over another file.
MovedAside move_settings_file_aside(const std::filesystem::path& path, const std::filesystem::path& aside);

// Replaces the file at `path` with `text` so that it appears whole or not at all, and durably
// (on disk before this returns), readable by the operator only; creates the directory first.
// Returns an empty string on success (and the new file's identity in `written`), else the
// system's error text.
std::string replace_settings_file(const std::filesystem::path& path, std::string_view text,
                                  SettingsFileIdentity& written);

// A path as the bridge's texts show it: UTF-8 on every platform.
std::string settings_path_text(const std::filesystem::path& path);

}  // namespace vx::host
