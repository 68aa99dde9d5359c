#include "host/commands/platform_commands.h"

#include "host/commands/watcher_commands.h"

namespace vx::host {

// The directory watcher (ReadDirectoryChangesW). The paste (clipboard and SendInput) registers
// here once it exists; until then paste_text answers as an unknown command does.
void register_platform_commands(CommandSurface& surface, HostState& state) { register_watcher_commands(surface, state); }

}  // namespace vx::host
