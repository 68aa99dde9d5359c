#pragma once

#include "host/app/host_state.h"
#include "host/commands/command_surface.h"

namespace vx::host {

// The commands whose work this system's ports do (host/platform/<system>/platform_commands.cpp):
// on Linux the directory watcher (inotify) and the paste (X11 tools). A system that lacks a port
// registers nothing for it, so the command answers as every unknown command does.
void register_platform_commands(CommandSurface& surface, HostState& state);

}  // namespace vx::host
