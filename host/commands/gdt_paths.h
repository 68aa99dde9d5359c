#pragma once

#include <string>
#include <string_view>

namespace vx::host {

// True when the last component of `path` has the extension GDT in any letter case. A name that
// begins with its only "." (".gdt") has no extension.
bool has_gdt_extension(std::string_view path);

// The directory a configured path denotes: the parent when the path names a GDT file and has a
// parent, otherwise the path itself.
std::string resolve_gdt_directory(std::string_view path);

}  // namespace vx::host
