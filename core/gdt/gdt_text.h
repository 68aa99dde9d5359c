#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Text helpers of the GDT layer. Text is UTF-8; every GDT length counts UTF-16 code units
// (a character outside the Basic Multilingual Plane counts two), so the lengths agree with
// what the PVS counts in its decoded text.
namespace vx::core::gdt {

// Number of UTF-16 code units of a UTF-8 text.
std::size_t utf16Length(std::string_view text);

// Eight bytes of text as one word, the first byte in the lowest bits (so a count of trailing
// zero bits finds the first marked byte).
inline std::uint64_t loadWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The inverse of loadWord.
inline void storeWord(char* p, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, 8);
}

// The same for eight bytes of it read as one little- or big-endian word (the count does not
// depend on the byte order). Every byte that is not a continuation byte starts a character; a
// four-byte lead byte starts one that UTF-16 stores as a surrogate pair. Bit 7 of each byte of
// `cont` marks 10xxxxxx, of `four` marks 1111xxxx; a multiply adds up the marks.
inline std::size_t utf16UnitsOfWord(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto count = [](std::uint64_t marks) {
    return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101ULL) >> 56);
  };
  if ((w & kHigh) == 0) return 8;
  std::uint64_t cont = w & ~(w << 1) & kHigh;
  std::uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
  return 8 - count(cont) + count(four);
}

// Length of the UTF-8 sequence that `lead` starts (a stray continuation byte counts as one).
inline std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The longest prefix of `text` that holds at most `units` UTF-16 code units and ends on a
// character boundary. A cut that would fall between the two halves of a surrogate pair leaves
// that character out of the prefix (it stays whole in what follows).
struct Utf8Prefix {
  std::size_t bytes = 0;
  std::size_t units = 0;
};
Utf8Prefix utf8PrefixOfUnits(std::string_view text, std::size_t units);

// Decodes the code point that starts at `pos` and advances `pos` past it. A malformed byte
// decodes as itself (so no input can make the caller loop or read past the end).
char32_t decodeUtf8At(std::string_view text, std::size_t& pos);

// White space as the GDT layer trims and splits: tab, LF, VT, FF, CR, space, U+00A0, U+FEFF,
// U+1680, U+2000..U+200A, U+202F, U+205F, U+3000, U+2028, U+2029.
bool isGdtWhiteSpace(char32_t c);

// Length in bytes of a white-space character outside ASCII at `pos`, or 0.
std::size_t gdtWideWhiteSpaceAt(std::string_view text, std::size_t pos);

// Length in bytes of the white-space character at `pos`, or 0 when none starts there.
inline std::size_t gdtWhiteSpaceAt(std::string_view text, std::size_t pos) {
  auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  return gdtWideWhiteSpaceAt(text, pos);
}

std::string_view trimGdtWhiteSpaceSlow(std::string_view text);

inline std::string_view trimGdtWhiteSpace(std::string_view text) {
  // Most values start and end with a printable ASCII character: nothing to trim.
  auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return trimGdtWhiteSpaceSlow(text);
}

// One or more ASCII digits and nothing else.
bool isAllDigits(std::string_view text);

// Upper-casing by the Unicode full case mapping (ß becomes SS), independent of any locale: what
// ICU's root locale gives (upper_case_table.h). Ill-formed UTF-8 becomes U+FFFD as in
// repairUtf8.
std::string toUpperUnicode(std::string_view text);

// toUpperUnicode for a text that is only compared: codes and labels are short ASCII words, so
// they are upper-cased on the stack and only other text goes through the full mapping.
class UpperCased {
 public:
  explicit UpperCased(std::string_view text);
  UpperCased(const UpperCased&) = delete;
  UpperCased& operator=(const UpperCased&) = delete;
  std::string_view view() const { return view_; }

 private:
  char small_[32];
  std::string large_;
  std::string_view view_;
};

}  // namespace vx::core::gdt
