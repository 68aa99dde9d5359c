#pragma once

#include "host/app/host_state.h"
#include "host/commands/command_surface.h"

namespace vx::host {

// The full command table of the host, as the page and the `invoke` CLI see it.
CommandSurface make_host_commands(HostState& state);

}  // namespace vx::host
