#include "host/commands/watcher_commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/crypto/utf8_text.h"
#include "host/commands/gdt_paths.h"
#include "host/watcher/directory_watcher.h"

namespace vx::host {

namespace {

// The page cannot be told about a failed event, and one lost report must not stop the others.
void raise_gdt_file_created(const EventSink& window, const std::string& path) {
  try {
    window(kGdtFileCreatedEvent, Json(core::repairUtf8(path)));
  } catch (...) {
  }
}

// Follows symbolic links: a link to a file counts as that file, a dangling link as nothing.
bool exists_now(const std::string& path, struct stat* info) { return ::stat(path.c_str(), info) == 0; }

// The handler keeps nothing between notifications and never looks at the kind of change: a path
// that exists now and has the GDT extension is reported, whatever happened to it. A removal
// therefore never reports, and neither does a change to a file that is already gone again.
WatchHandler make_event_handler(EventSink window) {
  return [window = std::move(window)](const WatchNotification& notification) {
    if (notification.kind == WatchNotification::Kind::Error) return;
    for (const std::string& path : notification.paths) {
      struct stat info;
      if (exists_now(path, &info) && has_gdt_extension(path)) raise_gdt_file_created(window, path);
    }
  };
}

// Files that were already waiting when the watch began, in the order the system lists them.
void report_waiting_files(const std::string& directory, const EventSink& window) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = join_entry_path(directory, entry->d_name);
    struct stat info;
    if (!exists_now(path, &info) || !S_ISREG(info.st_mode)) continue;
    if (has_gdt_extension(path)) raise_gdt_file_created(window, path);
  }
  ::closedir(listing);
}

}  // namespace

CommandResult start_directory_watcher(const std::string& path, const EventSink& window, WatcherState& watchers) {
  const std::string directory = resolve_gdt_directory(path);

  // A path with a NUL byte would name a different directory to the system; the watch below
  // refuses it, so nothing is created for it either. Only what is known to be missing is
  // created; a directory that cannot even be looked at is left to the watch, which names the
  // reason.
  bool cannot_create = false;
  std::error_code fs_error;
  if (directory.find('\0') == std::string::npos && !std::filesystem::exists(directory, fs_error) && !fs_error) {
    std::filesystem::create_directories(directory, fs_error);
    cannot_create = static_cast<bool>(fs_error);
  }

  CreatedWatcher created = create_directory_watcher(make_event_handler(window));
  if (!created.watcher) return CommandResult::failure(created.error);

  // A directory that could not be created is missing, whatever was in the way (a plain file on
  // the path, a dangling link, no permission): the operator gets the missing-directory text.
  if (cannot_create) return CommandResult::failure(watch_error_text(ENOENT, directory));
  if (std::string error = created.watcher->watch(directory); !error.empty()) return CommandResult::failure(error);

  report_waiting_files(directory, window);

  watchers.replace(std::move(created.watcher));
  return CommandResult::success();
}

void register_watcher_commands(CommandSurface& surface, HostState& state) {
  surface.add("start_directory_watcher", {{"path"}}, [&state](const CommandArgs& args) {
    return start_directory_watcher(args.text("path"), state.events, state.watcher);
  });
}

}  // namespace vx::host
