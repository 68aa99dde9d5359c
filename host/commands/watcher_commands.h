#pragma once

#include <string>

#include "host/app/host_state.h"
#include "host/commands/command_surface.h"

namespace vx::host {

// Starts watching the inbound directory that `path` denotes, reporting GDT files through
// `window` as `gdt-file-created`. Files already lying there are reported before this returns;
// on success the new watcher replaces the one `watchers` held. Fails with the notifier's error
// text and then changes nothing.
CommandResult start_directory_watcher(const std::string& path, const EventSink& window, WatcherState& watchers);

// start_directory_watcher; the calling window is the host's event sink.
void register_watcher_commands(CommandSurface& surface, HostState& state);

}  // namespace vx::host
