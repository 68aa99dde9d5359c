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
  unsigned needed;
  char32_t cp;
  // Bounds of the first continuation byte; they exclude overlong forms, surrogates and code
  // points above U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    p += 1;
    return kMalformedUtf8;
  }
  const unsigned char* q = p + 1;
  for (unsigned i = 0; i < needed; ++i, ++q) {
    if (q == end || *q < lo || *q > hi) {
      p = q;  // the lead byte and the continuation bytes accepted so far
      return kMalformedUtf8;
    }
    cp = (cp << 6) | (*q & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  p = q;
  return cp;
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

// Copies 8 bytes at once when there are 8 before `limit` and all are ASCII.
inline bool copy_ascii8(const unsigned char*& p, const unsigned char* limit, char*& out) {
  if (limit - p < 8 || !all_ascii8(p)) return false;
  std::memcpy(out, p, 8);
  out += 8;
  p += 8;
  return true;
}

// The WHATWG UTF-8 decoder without byte-order-mark handling (each maximal malformed subpart
// becomes U+FFFD) and the well-formedness check are the bridge's one UTF-8 repair,
// `core::repairUtf8` and `core::isWellFormedUtf8` in core/crypto/utf8_text.h.

}  // namespace vx::host
