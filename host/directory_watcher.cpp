#include "host/directory_watcher.h"

#include <unicode/utf8.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "host/system_error.h"

namespace vx::host {

namespace {

// A path in double quotes the way the notifier's texts have always shown it: quotes, backslashes
// and control characters escaped, bytes that are not UTF-8 as \xNN, so any path stays one
// readable line.
std::string quoted_path(const std::string& path) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const uint8_t*>(path.data());
  const auto length = static_cast<int32_t>(path.size());
  int32_t i = 0;
  char buf[16];
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      for (int32_t j = start; j < i; ++j) {
        std::snprintf(buf, sizeof buf, "\\x%02x", s[j]);
        out += buf;
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(path, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return out + "\"";
}

}  // namespace

std::string watch_error_text(std::string_view description, const std::string& directory) {
  return std::string(description) + " about [" + quoted_path(directory) + "]";
}

std::string watch_error_text(int error_number, const std::string& directory) {
  switch (error_number) {
    case ENOENT: return watch_error_text("No path was found.", directory);
    // inotify says "no space" when the per-user limit of watches is reached.
    case ENOSPC: return watch_error_text("OS file watch limit reached.", directory);
    default: return watch_error_text(system_error_text(error_number), directory);
  }
}

std::string join_entry_path(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace vx::host
