#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 read byte by byte from the Unicode standard's table of well-formed byte sequences
// (Table 3-7) and its practice for U+FFFD substitution (one per maximal subpart), without any
// speed in mind: what the fuzz targets hold the bridge's UTF-8 checks and repair against.
namespace vx::fuzz {

// The length of the well-formed sequence at text[i], or 0 when none starts there; `subpart` is
// then the length of the maximal subpart (at least 1).
inline std::size_t reference_sequence(std::string_view text, std::size_t i, std::size_t& subpart) {
  auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100u; };
  const unsigned b0 = at(0);
  unsigned lo = 0x80, hi = 0xBF;
  std::size_t length = 0;
  if (b0 <= 0x7F) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) length = 3;
  if (b0 >= 0xF0 && b0 <= 0xF4) length = 4;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  subpart = 1;
  if (length == 0) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned b = at(k);
    if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu)) return 0;
    subpart = k + 1;
  }
  return length;
}

inline std::size_t reference_well_formed_prefix(std::string_view text) {
  std::size_t i = 0, subpart = 0;
  while (i < text.size()) {
    const std::size_t n = reference_sequence(text, i, subpart);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

inline std::string reference_repair(std::string_view text) {
  std::string out;
  std::size_t i = 0, subpart = 0;
  while (i < text.size()) {
    const std::size_t n = reference_sequence(text, i, subpart);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += subpart;
    } else {
      out += text.substr(i, n);
      i += n;
    }
  }
  return out;
}

inline bool reference_is_ascii(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] >= 0x80) return false;
  return true;
}

}  // namespace vx::fuzz
