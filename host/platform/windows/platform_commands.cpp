#include "host/commands/platform_commands.h"

#include "host/commands/watcher_commands.h"
#include "host/paste/paste_sequence.h"

namespace vx::host {

// The directory watcher (ReadDirectoryChangesW) and the paste (clipboard and SendInput).
void register_platform_commands(CommandSurface& surface, HostState& state) {
  register_watcher_commands(surface, state);
  register_paste_command(surface, PasteSequence(platform_paste_tools()));
}

}  // namespace vx::host
