#include "core/crypto/utf8_text.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace vx::core {

namespace {

// Index of the first byte that is not part of a well-formed prefix; `size` when all is well.
std::size_t well_formed_prefix(const std::uint8_t* s, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII is by far the most common payload: skip it eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    std::size_t at = i;
    UChar32 c;
    U8_NEXT(s, i, size, c);
    if (c < 0) return at;
  }
  return size;
}

}  // namespace

bool isAscii(const std::uint8_t* bytes, std::size_t n) {
  // Four accumulators, so the loop does not wait on a single chain of ORs.
  std::uint64_t acc[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i + 8 * k, 8);
      acc[k] |= word;
    }
  }
  std::uint64_t all = acc[0] | acc[1] | acc[2] | acc[3];
  for (; i < n; ++i) all |= bytes[i];
  return (all & 0x8080808080808080ULL) == 0;
}

std::string decodeUtf8Text(std::string bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t size = bytes.size(), start = 0;
  if (size >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) start = 3;

  std::size_t good = start + well_formed_prefix(s + start, size - start);
  if (good == size) {
    bytes.erase(0, start);
    return bytes;
  }

  // Rare path: replace each maximal ill-formed subpart by U+FFFD.
  std::string out(bytes, start, good - start);
  out.reserve(size - start + 16);
  std::size_t i = good;
  while (i < size) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, size, c);
    char buf[U8_MAX_LENGTH];
    std::size_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, n);
  }
  return out;
}

}  // namespace vx::core
