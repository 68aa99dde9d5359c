#include "host/watcher/directory_watcher.h"

#include <cstdio>

#include "host/charset/utf8.h"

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

}  // namespace vx::host
