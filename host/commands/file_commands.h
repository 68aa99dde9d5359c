#pragma once

#include "host/commands/command_surface.h"

namespace vx::host {

// read_gdt_file, write_gdt_file, delete_gdt_file, ensure_directory, read_binary_file.
void register_file_commands(CommandSurface& surface);

// The commands only the core calls (the import's file checks), not on the page's command surface:
// file_status {path}: {"size", "modifiedNs", "inode", "device"} of what is at the path, or null.
// delete_gdt_file_if_unchanged {path, size, modifiedNs, inode, device} (numbers as decimal
// texts): the import's deletion, which removes the file only while it is the one that was read
// and otherwise keeps it: {"deleted": true} or {"deleted": false, "keptAt": path}.
void register_core_file_commands(CommandSurface& surface);

}  // namespace vx::host
