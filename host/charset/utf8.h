#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vx::host {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr char32_t kMalformedUtf8 = 0xFFFFFFFF;

// Reads one multi-byte UTF-8 sequence at `p` (`*p` >= 0x80, `p` < `end`) and advances past it.
// A malformed sequence yields kMalformedUtf8 and advances past its maximal subpart (the lead byte
// and the continuation bytes that were valid so far), which is exactly the WHATWG decoder's
// rule for one U+FFFD.
inline char32_t read_utf8_sequence(const unsigned char*& p, const unsigned char* end) {
  const unsigned b0 = p[0];
  const std::ptrdiff_t avail = end - p;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (avail >= 2 && (p[1] & 0xC0) == 0x80) {
      char32_t cp = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
      return cp;
    }
    p += 1;
    return kMalformedUtf8;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (avail < 2 || p[1] < lo || p[1] > hi) {
      p += 1;
      return kMalformedUtf8;
    }
    if (avail < 3 || (p[2] & 0xC0) != 0x80) {
      p += 2;
      return kMalformedUtf8;
    }
    char32_t cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    p += 3;
    return cp;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (avail < 2 || p[1] < lo || p[1] > hi) {
      p += 1;
      return kMalformedUtf8;
    }
    if (avail < 3 || (p[2] & 0xC0) != 0x80) {
      p += 2;
      return kMalformedUtf8;
    }
    if (avail < 4 || (p[3] & 0xC0) != 0x80) {
      p += 3;
      return kMalformedUtf8;
    }
    char32_t cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    p += 4;
    return cp;
  }
  p += 1;
  return kMalformedUtf8;
}

// Writes the UTF-8 form of a Unicode scalar value (at most 4 bytes) and returns the end.
inline char* write_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

inline bool all_ascii8(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// The WHATWG UTF-8 decoder without byte-order-mark handling (each maximal malformed subpart
// becomes U+FFFD) is `utf8_lossy` in host/utf8_lossy.h.

}  // namespace vx::host
