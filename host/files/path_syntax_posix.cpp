/*
 * POSIX path syntax: only "/" separates components or is written between them, and the root is a
 * single leading "/" or nothing.
 */
#include "host/files/path_syntax.h"

namespace vx::host {

bool is_path_separator(char c) { return c == '/'; }

char preferred_path_separator() { return '/'; }

std::size_t path_root_length(std::string_view path) { return !path.empty() && path.front() == '/' ? 1 : 0; }

}  // namespace vx::host
