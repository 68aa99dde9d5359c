#include "host/watcher/directory_watcher.h"

#include <cerrno>
#include <cstdio>

#include "host/charset/utf8.h"
#include "host/commands/system_error.h"

namespace vx::host {

namespace {

// A path in double quotes the way the notifier's texts have always shown it: quotes, backslashes
// and control characters escaped, bytes that are not UTF-8 as \xNN, so any path stays one
// readable line.
std::string quoted_path(const std::string& path) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const auto* end = p + path.size();
  char buf[16];
  while (p < end) {
    const unsigned char* start = p;
    char32_t c = *p < 0x80 ? *p++ : read_utf8_sequence(p, end);
    if (c == kMalformedUtf8) {
      for (; start < p; ++start) {
        std::snprintf(buf, sizeof buf, "\\x%02x", *start);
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
      out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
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
