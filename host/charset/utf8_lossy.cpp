#include "host/charset/utf8_lossy.h"

#include <algorithm>

#include "host/charset/byte_writer.h"
#include "host/charset/utf8.h"

namespace vx::host {

std::string utf8_lossy(std::string_view bytes) {
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return std::string(bytes);

  ByteWriter out(bytes.size() + bytes.size() / 8 + 16);
  out.append(bytes.substr(0, valid));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + valid;
  const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  while (p < end) {
    // A block of up to 64 input bytes (plus the tail of a sequence that starts in it); each
    // malformed byte may become three output bytes.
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
