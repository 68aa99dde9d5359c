/*
 * Keeps the settings file's texts in memory and reloads them whenever the file's identity differs
 * from the one last loaded or written. Reads go through refresh, which reloads under the
 * cross-process file lock only when needed. Changes go through change, which holds the object's
 * mutex and the file lock, reloads if stale, edits a copy and writes the whole map back. A file
 * that is not a JSON object of texts is moved aside and the store starts empty; one that cannot be
 * read or moved sets unreadable_, which makes every write fail.
 */
#include "host/stores/settings_store.h"

#include <chrono>
#include <cstdio>

#include "core/runtime/diagnostics.h"
#include "host/commands/json.h"

namespace vx::host {

namespace {

// For the name a file that cannot be read is kept under: 20261217T131500Z.
std::string utc_stamp() {
  using namespace std::chrono;
  // The time of day is the distance from midnight of that day, so 13:15:00 gives the "T131500Z"
  // part; flooring to seconds keeps fractions out of the stamp.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

std::string in_quotes(const std::filesystem::path& path) { return "\u201E" + settings_path_text(path) + "\u201C"; }

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard lock(mutex_);
  refresh();
}

void SettingsStore::refresh() const {
  // A missing file gives no identity, which equals seen_ after a load found none, so an absent
  // file is not reread on every call; an unreadable one always is.
  if (loaded_ && !unreadable_ && settings_file_identity(file_) == seen_) return;
  SettingsFileLock lock(file_);
  load();
}

void SettingsStore::load() const {
  // Everything is reset first so that each early return leaves an empty store with no identity.
  loaded_ = true;
  unreadable_.reset();
  items_.clear();
  seen_.reset();

  SettingsFileContent content = read_settings_file(file_);
  if (content.state == SettingsFileContent::State::missing) return;
  if (content.state == SettingsFileContent::State::unreadable) {
    unreadable_ = content.error;
    core::diagnostic("Einstellungsdatei " + in_quotes(file_) + " kann nicht gelesen werden: " + *unreadable_ +
                     "; Änderungen werden erst wieder gespeichert, wenn sie lesbar ist.");
    return;
  }

  Json parsed = Json::parse(content.text, nullptr, /*allow_exceptions=*/false);
  // keep_aside returns nothing, so this ends the load with no items; once the file is moved, the
  // next identity check finds no file and matches seen_.
  if (parsed.is_discarded()) return keep_aside("kein gültiges JSON");
  if (!parsed.is_object()) return keep_aside("kein JSON-Objekt");
  Items items;
  for (const auto& [key, value] : parsed.items()) {
    // One value that is not a text rejects the whole file rather than only that key.
    if (!value.is_string()) return keep_aside("der Wert von \"" + key + "\" ist kein Text");
    items.emplace(key, value.get<std::string>());
  }
  items_ = std::move(items);
  seen_ = content.identity;
}

void SettingsStore::keep_aside(const std::string& why) const {
  std::filesystem::path aside = file_;
  aside += ".unreadable-" + utc_stamp();
  MovedAside moved = move_settings_file_aside(file_, aside);
  // A file that could not be moved stays where it is, so unreadable_ blocks writes that would
  // replace it.
  if (!moved.error.empty()) {
    unreadable_ = moved.error;
    core::diagnostic("Einstellungsdatei " + in_quotes(file_) + " ist nicht lesbar (" + why +
                     ") und konnte nicht beiseitegelegt werden: " + *unreadable_ +
                     "; Änderungen werden nicht gespeichert.");
    return;
  }
  core::diagnostic("Einstellungsdatei " + in_quotes(file_) + " ist nicht lesbar (" + why + ") und wurde als " +
                   in_quotes(moved.name) + " beiseitegelegt; die Einstellungen beginnen leer.");
}

void SettingsStore::write(const Items& items) {
  auto fail = [&](const std::string& cause) {
    throw core::StorageError("Die Einstellungen konnten nicht in " + in_quotes(file_) +
                             " gespeichert werden: " + cause);
  };
  if (unreadable_) fail(*unreadable_);

  std::string text;
  try {
    // Json's dump throws on a text that is not valid UTF-8, which is reported as such.
    text = Json(items).dump(2) + "\n";
  } catch (const Json::exception&) {
    fail("ein Wert ist kein gültiger UTF-8-Text");
  }

  SettingsFileIdentity written;
  if (std::string error = replace_settings_file(file_, text, written); !error.empty()) fail(error);
  // The items and identity change only after the replacement succeeded, so a failed write leaves
  // the store at the file's content.
  items_ = items;
  seen_ = written;
}

template <class Change>
void SettingsStore::change(Change&& apply) {
  std::lock_guard lock(mutex_);
  SettingsFileLock file_lock(file_);
  // Under the file lock the file is checked again, so the edit starts from what another process
  // wrote last.
  if (!loaded_ || unreadable_ || settings_file_identity(file_) != seen_) load();
  Items items = items_;
  // A change that alters nothing writes nothing.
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
      // The same value again counts as no change.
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
