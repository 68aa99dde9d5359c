#include "host/charset/utf8.h"

namespace vx::host {

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* end = p + bytes.size();
  while (p < end) {
    while (end - p >= 16 && all_ascii8(p) && all_ascii8(p + 8)) p += 16;
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const auto* start = p;
    if (read_utf8_sequence(p, end) == kMalformedUtf8) return static_cast<std::size_t>(start - begin);
  }
  return bytes.size();
}

}  // namespace vx::host
