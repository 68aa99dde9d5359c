#include "host/commands/watcher_commands.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "host/commands/gdt_file_reporter.h"
#include "host/commands/gdt_paths.h"
#include "host/files/claimed_delete.h"
#include "host/watcher/directory_watcher.h"
#include "host/watcher/network_file_system.h"

namespace vx::host {

core::Result<void> start_directory_watcher(const std::string& path, const GdtFileReport& report, WatcherState& watchers,
                                           const InboundWatchOptions& options) {
  const std::string directory = resolve_gdt_directory(path);

  // A path with a NUL byte would name a different directory to the system; the watch below
  // refuses it, so nothing is created for it either. Only what is known to be missing is
  // created; a directory that cannot even be looked at is left to the watch, which names the
  // reason.
  bool cannot_create = false;
  std::error_code fs_error;
  // From UTF-8 as such: a path made from a plain string is read in the ANSI code page on Windows.
  const std::filesystem::path fs_directory(std::u8string(directory.begin(), directory.end()));
  if (directory.find('\0') == std::string::npos && !std::filesystem::exists(fs_directory, fs_error) && !fs_error) {
    std::filesystem::create_directories(fs_directory, fs_error);
    cannot_create = static_cast<bool>(fs_error);
  }

  // Records an import had claimed for deletion when the process was killed go back under their
  // names before the watch begins, so the start-up scan reports them once, with the rest.
  if (!cannot_create) restore_claimed_files(directory);

  auto reporter = std::make_shared<GdtFileReporter>(directory, report);
  const bool remote = options.network_file_system.value_or(!cannot_create && is_network_file_system(directory));
  WatchHandler handler = [reporter](const WatchNotification& notification) { reporter->handle(notification); };
  const auto rescan = remote ? options.network_rescan_interval : std::chrono::milliseconds(0);
  CreatedWatcher created = options.loop ? create_directory_watcher(*options.loop, std::move(handler), rescan)
                                        : create_directory_watcher(std::move(handler), rescan);
  if (!created.watcher) return core::Result<void>::failure(created.error);

  // A directory that could not be created is missing, whatever was in the way (a plain file on
  // the path, a dangling link, no permission): the operator gets the missing-directory text.
  if (cannot_create) return core::Result<void>::failure(watch_error_text(ENOENT, directory));
  if (std::string failure = created.watcher->watch(directory); !failure.empty())
    return core::Result<void>::failure(failure);

  reporter->report_waiting_files();

  watchers.replace(std::move(created.watcher));
  return core::Result<void>::success();
}

void register_watcher_commands(CommandSurface& surface, HostState& state) {
  surface.add("start_directory_watcher", {{"path"}}, [&state](const CommandArgs& args) {
    auto started = start_directory_watcher(args.text("path"), state.events.gdt_file_created, state.watcher,
                                           {.loop = state.watch_loop});
    return started.ok() ? core::Result<Json>::success(nullptr) : core::Result<Json>::failure(started.error());
  });
}

}  // namespace vx::host
