/*
 * Builds the host's command table: the file commands, then the platform commands bound to the
 * given host state.
 */
#include "host/commands/host_commands.h"

#include "host/commands/file_commands.h"
#include "host/commands/platform_commands.h"

namespace vx::host {

CommandSurface make_host_commands(HostState& state) {
  CommandSurface surface;
  register_file_commands(surface);
  register_platform_commands(surface, state);
  return surface;
}

}  // namespace vx::host
