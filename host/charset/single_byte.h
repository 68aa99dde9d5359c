#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::host {

// A character set with one byte per character whose bytes 00 to 7F are ASCII. Decoding is a
// table lookup per byte; encoding looks the code point up directly (a page per high byte of the
// code point), never by searching the table.
class SingleByteCodec {
 public:
  // What encoding does with a character outside the character set.
  enum class Unmappable {
    question_mark,      // one "?" byte
    numeric_reference,  // "&#" decimal code point ";"
  };

  // `upper_half[i]` is the character of byte 0x80 + i; all must be distinct, non-ASCII BMP
  // characters.
  explicit SingleByteCodec(const std::array<char16_t, 128>& upper_half);

  std::string decode(std::string_view bytes) const;
  std::string encode(std::string_view utf8_text, Unmappable unmappable) const;

  // The character of one byte, and the byte of one character (0 when there is none).
  char32_t character_of(unsigned char byte) const;
  unsigned char byte_of(char32_t cp) const;

 private:
  // UTF-8 bytes of each byte's character in the low three bytes, its length in the top byte.
  std::array<std::uint32_t, 256> decode_table_{};
  std::array<char32_t, 256> characters_{};
  std::array<std::uint8_t, 256> page_of_high_byte_{};
  std::vector<std::array<std::uint8_t, 256>> pages_;
};

}  // namespace vx::host
