#pragma once

#include "host/commands/command_surface.h"

namespace vx::host {

// read_gdt_file, write_gdt_file, delete_gdt_file, ensure_directory, read_binary_file: the page's
// JSON form of file_operations.h.
void register_file_commands(CommandSurface& surface);

}  // namespace vx::host
