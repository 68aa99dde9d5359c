#include "host/commands/host_commands.h"

#include "host/commands/file_commands.h"
#include "host/commands/watcher_commands.h"
#include "host/paste/paste_sequence.h"

namespace vx::host {

CommandSurface make_host_commands(HostState& state) {
  CommandSurface surface;
  register_file_commands(surface);
  register_watcher_commands(surface, state);
  register_paste_command(surface, PasteSequence(platform_paste_tools()));
  return surface;
}

}  // namespace vx::host
