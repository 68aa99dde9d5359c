#include "host/commands/platform_commands.h"

namespace vx::host {

// The file commands are the whole table on Windows for now. The directory watcher
// (ReadDirectoryChangesW) registers here with register_watcher_commands once its port is in the
// build, the paste (clipboard and SendInput) once it exists; until then start_directory_watcher
// and paste_text answer as unknown commands do.
void register_platform_commands(CommandSurface&, HostState&) {}

}  // namespace vx::host
