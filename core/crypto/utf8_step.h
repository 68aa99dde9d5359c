#pragma once

#include <cstddef>
#include <cstdint>

// Reading UTF-8 one character at a time the way the WHATWG decoder does, with no library behind
// it (the Windows build has no ICU). Both the repair of bytes into valid text and the
// upper-casing step through text with this one reader, so every platform replaces exactly the
// same bytes.
namespace vx::core {

// What nextUtf8 returns for an ill-formed sequence.
inline constexpr char32_t kIllFormedUtf8 = 0xFFFFFFFF;

// Reads the character that starts at s[i] (i < n) and advances i past it. A well-formed sequence
// gives its code point. An ill-formed one gives kIllFormedUtf8 and advances past its maximal
// subpart: the longest prefix that could still have begun a well-formed sequence, at least one
// byte. So overlong forms, UTF-16 surrogates and code points above U+10FFFF are refused at the
// first byte that rules them out, and one U+FFFD per call is what the WHATWG decoder writes.
inline char32_t nextUtf8(const std::uint8_t* s, std::size_t& i, std::size_t n) {
  const std::uint8_t b0 = s[i++];
  if (b0 < 0x80) return b0;
  std::size_t more;
  char32_t c;
  // The range the second byte must fall in; the others are always 80..BF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // below: overlong
    if (b0 == 0xED) hi = 0x9F;  // above: a surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // below: overlong
    if (b0 == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
  } else {
    return kIllFormedUtf8;  // a continuation byte, C0, C1 or F5..FF: never a lead byte
  }
  for (std::size_t k = 0; k < more; ++k) {
    if (i >= n || s[i] < lo || s[i] > hi) return kIllFormedUtf8;
    c = (c << 6) | (s[i++] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return c;
}

// Writes the UTF-8 form of the scalar value c at out and returns the number of bytes (1..4).
inline std::size_t putUtf8(char32_t c, std::uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace vx::core
