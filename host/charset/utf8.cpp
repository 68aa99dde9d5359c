#include "host/charset/utf8.h"

#include "host/charset/byte_writer.h"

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

std::string utf8_with_replacements(std::string_view bytes) {
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return std::string(bytes);

  ByteWriter out(bytes.size() + bytes.size() / 8 + 16);
  out.append(bytes.substr(0, valid));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + valid;
  const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  while (p < end) {
    // Each malformed byte may become three output bytes.
    char* o = out.room(3 * 64 + 8);
    const auto* chunk_end = p + std::min<std::ptrdiff_t>(end - p, 64);
    while (p < chunk_end) {
      if (*p < 0x80) {
        *o++ = static_cast<char>(*p++);
        continue;
      }
      const auto* start = p;
      if (read_utf8_sequence(p, end) == kMalformedUtf8) {
        o = write_utf8(o, kReplacementCharacter);
      } else {
        std::memcpy(o, start, static_cast<std::size_t>(p - start));
        o += p - start;
      }
    }
    out.commit(o);
  }
  return std::move(out).finish();
}

}  // namespace vx::host
