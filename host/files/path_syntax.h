#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vx::host {

// This system's path syntax, for the rules that look at the text of a path (which directory a
// configured path denotes, what its last component is). One file per system:
// path_syntax_posix.cpp ("/" only), path_syntax_windows.cpp ("\" and "/", drive letters, UNC).

// Whether `c` separates components.
bool is_path_separator(char c);

// The separator this system writes between a directory and a name.
char preferred_path_separator();

// How many leading bytes of `path` are its root, which no rule takes apart: POSIX "/" (1) or
// nothing; Windows "C:\" (3), "C:" (2, the drive's working directory), "\" (1), or
// "\\server\share\" (UNC, "\\?\C:\" alike).
std::size_t path_root_length(std::string_view path);

// A path as the bridge's UTF-8 text, on both systems (MinGW's string() would give the ANSI code
// page, which loses "Ä" in some locales).
inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vx::host
