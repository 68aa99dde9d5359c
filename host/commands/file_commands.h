#pragma once

#include "host/commands/command_surface.h"

namespace vx::host {

// read_gdt_file, write_gdt_file, delete_gdt_file, ensure_directory, read_binary_file.
void register_file_commands(CommandSurface& surface);

// file_status {path}: {"size", "modifiedNs", "inode", "device"} of what is at the path, or null.
// Only the core calls it (the import's check that a file did not change while it was read), so
// it is not on the page's command surface.
void register_core_file_commands(CommandSurface& surface);

}  // namespace vx::host
