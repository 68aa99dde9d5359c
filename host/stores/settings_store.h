#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/storage_like.h"
#include "host/stores/settings_file.h"

namespace vx::host {

inline constexpr const char* kSettingsFileName = "settings.json";

// Where the bridge keeps its settings: $VELANTRIX_CONFIG_DIR when set (tests, portable
// installations), else on Linux $XDG_CONFIG_HOME/velantrix-bridge or ~/.config/velantrix-bridge,
// on Windows the roaming application data folder's "Velantrix\PVS Bridge".
std::filesystem::path settings_directory();

// The bridge's persistent key-value store: one JSON object of texts in one file only the operator
// can read.
//
// Every write replaces the file atomically (temporary file in the same directory, flushed to
// disk, renamed over the old one), so a crash leaves the old or the new settings, never half of
// them. Writes take an advisory lock and start from the file's current content, and reads pick
// up a file another process replaced, so `velantrix-bridge config set` next to a running bridge
// loses nothing. A file that is not a JSON object of texts is kept aside under a new name (never
// overwritten), the store starts empty and a diagnostic line says so. A file that exists but
// cannot be read makes writes fail until it can, so it is never replaced blindly.
class SettingsStore final : public core::StorageLike {
 public:
  explicit SettingsStore(std::filesystem::path file = settings_directory() / kSettingsFileName);

  const std::filesystem::path& file() const { return file_; }

  std::optional<std::string> getItem(std::string_view key) const override;
  void setItem(std::string_view key, std::string_view value) override;
  void removeItem(std::string_view key) override;

 private:
  using Items = std::map<std::string, std::string, std::less<>>;
  void refresh() const;
  void load() const;
  void keep_aside(const std::string& why) const;
  void write(const Items& items);
  template <class Change>
  void change(Change&& apply);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable Items items_;
  mutable bool loaded_ = false;
  mutable std::optional<SettingsFileIdentity> seen_;  // the file the items came from; none: no file
  mutable std::optional<std::string> unreadable_;     // why an existing file could not be read
};

}  // namespace vx::host
