#include "host/commands/gdt_paths.h"

#include <algorithm>

#include "host/files/path_syntax.h"

namespace vx::host {

namespace {

// Trailing separators do not start a new component: "/in/x.gdt/" names x.gdt. The root stays.
std::string_view without_trailing_separators(std::string_view path) {
  const std::size_t keep = std::max<std::size_t>(path_root_length(path), 1);
  while (path.size() > keep && is_path_separator(path.back())) path.remove_suffix(1);
  return path;
}

// The last separator after the root, or npos.
std::size_t last_separator(std::string_view path) {
  const std::size_t root = path_root_length(path);
  for (std::size_t i = path.size(); i > root; --i)
    if (is_path_separator(path[i - 1])) return i - 1;
  return std::string_view::npos;
}

std::string_view last_component(std::string_view path) {
  path = without_trailing_separators(path);
  const std::size_t separator = last_separator(path);
  const std::size_t start = separator == std::string_view::npos ? path_root_length(path) : separator + 1;
  return path.substr(std::min(start, path.size()));
}

}  // namespace

// Only g/G, d/D and t/T upper-case to G, D and T under the full Unicode case mapping, so an
// ASCII comparison is exact here.
bool has_gdt_extension(std::string_view path) {
  std::string_view name = last_component(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return up(ext[0]) == 'G' && up(ext[1]) == 'D' && up(ext[2]) == 'T';
}

std::string resolve_gdt_directory(std::string_view path) {
  if (!has_gdt_extension(path)) return std::string(path);
  std::string_view trimmed = without_trailing_separators(path);
  const std::size_t separator = last_separator(trimmed);
  if (separator == std::string_view::npos) {
    // "patient.gdt" relative to the working directory: its parent is the working directory; a
    // file right under a root ("/x.gdt", Windows "C:\x.gdt" or "C:x.gdt") has the root.
    const std::size_t root = path_root_length(trimmed);
    return root == 0 ? std::string(".") : std::string(trimmed.substr(0, root));
  }
  return std::string(trimmed.substr(0, separator));
}

}  // namespace vx::host
