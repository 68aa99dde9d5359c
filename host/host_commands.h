#pragma once

#include "host/command_surface.h"
#include "host/host_state.h"

namespace vx::host {

// The full command table of the host, as the page and the `invoke` CLI see it.
CommandSurface make_host_commands(HostState& state);

}  // namespace vx::host
