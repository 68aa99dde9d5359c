#include "host/stores/settings_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "core/runtime/diagnostics.h"
#include "host/commands/json.h"
#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"
#include "host/files/private_directory.h"
#include "host/files/unique_fd.h"

namespace vx::host {

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Serialises writers of the same settings file across processes. The lock file sits beside
// the settings and is never removed (removing it would let two writers hold different locks).
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& settings_file) {
    create_private_directory(settings_file.parent_path());  // a failure shows when the lock file cannot be opened
    std::string path = settings_file.string() + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }

 private:
  int fd_ = -1;
};

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string in_quotes(const std::filesystem::path& path) { return "\u201E" + path.string() + "\u201C"; }

}  // namespace

std::filesystem::path settings_directory() {
  if (std::string dir = env_or_empty("VELANTRIX_CONFIG_DIR"); !dir.empty()) return dir;
  if (std::string xdg = env_or_empty("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/')
    return std::filesystem::path(xdg) / "velantrix-bridge";
  std::string home = env_or_empty("HOME");
  return std::filesystem::path(home.empty() ? "." : home) / ".config" / "velantrix-bridge";
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard lock(mutex_);
  refresh();
}

std::optional<SettingsStore::Identity> SettingsStore::current_identity() const {
  struct stat st {};
  if (stat(file_.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size,
                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

void SettingsStore::refresh() const {
  if (loaded_ && !unreadable_ && current_identity() == seen_) return;
  FileLock lock(file_);
  load();
}

void SettingsStore::load() const {
  loaded_ = true;
  unreadable_.reset();
  items_.clear();
  seen_.reset();

  UniqueFd in(open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    if (errno != ENOENT) {
      unreadable_ = system_error_text(errno);
      core::diagnostic("Einstellungsdatei " + in_quotes(file_) + " kann nicht gelesen werden: " + *unreadable_ +
                       "; Änderungen werden erst wieder gespeichert, wenn sie lesbar ist.");
    }
    return;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      unreadable_ = system_error_text(errno);
      core::diagnostic("Einstellungsdatei " + in_quotes(file_) + " kann nicht gelesen werden: " + *unreadable_ +
                       "; Änderungen werden erst wieder gespeichert, wenn sie lesbar ist.");
      return;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  struct stat st {};
  fstat(in.get(), &st);

  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return keep_aside("kein gültiges JSON");
  if (!parsed.is_object()) return keep_aside("kein JSON-Objekt");
  Items items;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return keep_aside("der Wert von \"" + key + "\" ist kein Text");
    items.emplace(key, value.get<std::string>());
  }
  items_ = std::move(items);
  seen_ = Identity{st.st_dev, st.st_ino, st.st_size,
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

void SettingsStore::keep_aside(const std::string& why) const {
  std::string base = file_.string() + ".unreadable-" + utc_stamp();
  std::string aside = base;
  for (int n = 2; renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0; ++n) {
    if (errno != EEXIST || n > 1000) {
      unreadable_ = system_error_text(errno);
      core::diagnostic("Einstellungsdatei " + in_quotes(file_) + " ist nicht lesbar (" + why +
                       ") und konnte nicht beiseitegelegt werden: " + *unreadable_ +
                       "; Änderungen werden nicht gespeichert.");
      return;
    }
    aside = base + "-" + std::to_string(n);
  }
  core::diagnostic("Einstellungsdatei " + in_quotes(file_) + " ist nicht lesbar (" + why + ") und wurde als " +
                   in_quotes(aside) + " beiseitegelegt; die Einstellungen beginnen leer.");
}

void SettingsStore::write(const Items& items) {
  auto fail = [&](const std::string& cause) {
    throw core::StorageError("Die Einstellungen konnten nicht in " + in_quotes(file_) + " gespeichert werden: " + cause);
  };
  if (unreadable_) fail(*unreadable_);

  std::string text;
  try {
    text = Json(items).dump(2) + "\n";
  } catch (const Json::exception&) {
    fail("ein Wert ist kein gültiger UTF-8-Text");
  }

  create_private_directory(file_.parent_path());  // a failure shows as the write's error below
  struct stat st {};
  if (std::string error = write_file_atomically(file_.string(), text, {.mode = 0600, .sync_directory = true, .written = &st});
      !error.empty())
    fail(error);

  items_ = items;
  seen_ = Identity{st.st_dev, st.st_ino, st.st_size,
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

template <class Change>
void SettingsStore::change(Change&& apply) {
  std::lock_guard lock(mutex_);
  FileLock file_lock(file_);
  if (!loaded_ || unreadable_ || current_identity() != seen_) load();
  Items items = items_;
  if (!apply(items)) return;
  write(items);
}

std::optional<std::string> SettingsStore::getItem(std::string_view key) const {
  std::lock_guard lock(mutex_);
  refresh();
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void SettingsStore::setItem(std::string_view key, std::string_view value) {
  change([&](Items& items) {
    auto [it, inserted] = items.try_emplace(std::string(key), value);
    if (!inserted) {
      if (it->second == value) return false;
      it->second = value;
    }
    return true;
  });
}

void SettingsStore::removeItem(std::string_view key) {
  change([&](Items& items) {
    auto it = items.find(key);
    if (it == items.end()) return false;
    items.erase(it);
    return true;
  });
}

}  // namespace vx::host
