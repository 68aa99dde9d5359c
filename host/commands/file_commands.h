#pragma once

#include <string>
#include <string_view>

#include "host/commands/command_surface.h"

namespace vx::host {

// read_gdt_file, write_gdt_file, delete_gdt_file, ensure_directory, read_binary_file.
void register_file_commands(CommandSurface& surface);

// file_status {path}: {"size", "modifiedNs", "inode", "device"} of what is at the path, or null.
// Only the core calls it (the import's check that a file did not change while it was read), so
// it is not on the page's command surface.
void register_core_file_commands(CommandSurface& surface);

// Writes `bytes` to `path` so that the file appears whole or not at all (a temporary file beside
// it, flushed, renamed over it). Empty on success, else the system error text.
std::string write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace vx::host
