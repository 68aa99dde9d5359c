#include "host/commands/gdt_paths.h"

namespace vx::host {

namespace {

// Trailing slashes do not start a new component: "/in/x.gdt/" names x.gdt.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view last_component(std::string_view path) {
  path = without_trailing_slashes(path);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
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
  std::string_view trimmed = without_trailing_slashes(path);
  auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) {
    // "patient.gdt" relative to the working directory: its parent is the working directory.
    return ".";
  }
  if (slash == 0) return "/";
  return std::string(trimmed.substr(0, slash));
}

}  // namespace vx::host
