#pragma once

#include <chrono>
#include <asio/io_context.hpp>
#include <optional>
#include <string>

#include "core/runtime/result.h"
#include "host/app/host_state.h"
#include "host/commands/command_surface.h"

namespace vx::host {

// How the inbound directory is watched besides the notifier.
struct InboundWatchOptions {
  // On a network file system the notifier does not see writes of other machines: the directory
  // is rescanned this often.
  std::chrono::milliseconds network_rescan_interval{10000};
  // Whether the directory is on a network file system; none: the file system is asked.
  std::optional<bool> network_file_system;
  // The loop that serves the watch (the host loop); none: a loop and thread of the watch's own.
  asio::io_context* loop = nullptr;
};

// Starts watching the inbound directory that `path` denotes, reporting GDT files to `report`
// (gdt-file-created). Files already lying there are reported before this returns;
// after a queue overflow, and periodically on a network file system, the directory is rescanned
// for files new or changed since they were reported. On success the new watcher replaces the one
// `watchers` held. Fails with the notifier's error text and then changes nothing; a directory
// that is missing and cannot be created fails with the missing-directory text.
core::Result<void> start_directory_watcher(const std::string& path, const GdtFileReport& report, WatcherState& watchers,
                                           const InboundWatchOptions& options = {});

// start_directory_watcher for the page, reporting to the host's event targets.
void register_watcher_commands(CommandSurface& surface, HostState& state);

}  // namespace vx::host
