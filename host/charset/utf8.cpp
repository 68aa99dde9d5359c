/*
 * Counts the leading bytes that form well-formed UTF-8, skipping eight ASCII bytes at a time, and
 * stops before the first malformed sequence.
 */
#include "host/charset/utf8.h"

namespace vx::host {

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* end = p + bytes.size();
  while (p < end) {
    if (end - p >= 8 && all_ascii8(p)) {
      p += 8;
      continue;
    }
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
