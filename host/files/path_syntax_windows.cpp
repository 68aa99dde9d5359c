/*
 * Windows path syntax: "\" and "/" both separate components, "\" is written, and the root covers
 * UNC prefixes, drive letters and a lone leading separator.
 */
#include "host/files/path_syntax.h"

namespace vx::host {

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

char preferred_path_separator() { return '\\'; }

std::size_t path_root_length(std::string_view path) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    // \\server\share\ (and \\?\C:\): two components after the double separator.
    std::size_t i = 2;
    // Skips the server and the share with one separator after each, e.g. "\\server\share\dir"
    // stops at 15, just after "share\"; a path that ends early yields its whole size.
    for (int component = 0; component < 2; ++component) {
      while (i < path.size() && !is_path_separator(path[i])) ++i;
      if (i < path.size()) ++i;
    }
    return i;
  }
  if (path.size() >= 2 && letter(path[0]) && path[1] == ':')
    return path.size() >= 3 && is_path_separator(path[2]) ? 3 : 2;
  return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

}  // namespace vx::host
