/*
 * Text helpers for GDT fields that work on UTF-8 bytes but count and compare in UTF-16 code units,
 * trim by the code points in isGdtWhiteSpace, and upper-case through a sorted mapping table.
 * utf16Length and utf8PrefixOfUnits share one rule: a lead byte of 0xF0 or above counts two units,
 * and every other non-continuation byte counts one. decodeUtf8At and gdtWideWhiteSpaceAt serve the
 * slow trim path. UpperCased keeps short ASCII results in an inline buffer and otherwise falls
 * back to toUpperUnicode.
 */
#include "core/gdt/gdt_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/crypto/utf8_step.h"
#include "core/gdt/upper_case_table.h"

namespace vx::core::gdt {

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  // Whole eight-byte words go to utf16UnitsOfWord; the loop below counts the remaining tail bytes
  // by the same rule.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    units += utf16UnitsOfWord(w);
  }
  for (; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // Each non-continuation byte starts a character of one unit, and a lead of 0xF0 or above adds
    // a second for the surrogate pair: E2 82 AC counts 1, F0 9F 98 80 counts 2.
    units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return units;
}

namespace {

std::size_t sequenceLength(unsigned char lead) { return utf8SequenceLength(lead); }

}  // namespace

Utf8Prefix utf8PrefixOfUnits(std::string_view text, std::size_t units) {
  Utf8Prefix prefix;
  while (prefix.bytes < text.size()) {
    // Runs of ASCII eight bytes at a time: one byte, one unit.
    if (prefix.bytes + 8 <= text.size() && prefix.units + 8 <= units) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + prefix.bytes, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        prefix.bytes += 8;
        prefix.units += 8;
        continue;
      }
    }
    auto lead = static_cast<unsigned char>(text[prefix.bytes]);
    std::size_t u = lead >= 0xF0 ? 2 : 1;
    // A character that would pass the limit is left out whole, so a four-byte character is never
    // split between its two units, and the prefix can hold fewer units than asked.
    if (prefix.units + u > units) break;
    std::size_t end = prefix.bytes + sequenceLength(lead);
    std::size_t next = prefix.bytes + 1;
    while (next < end && next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    prefix.bytes = next;
    prefix.units += u;
  }
  return prefix;
}

char32_t decodeUtf8At(std::string_view text, std::size_t& pos) {
  auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len = sequenceLength(b0);
  // On a truncated or broken sequence the lead byte's own value is returned and one byte consumed;
  // for the leads gdtWideWhiteSpaceAt passes, that value is no white-space code point, so a broken
  // sequence is never trimmed.
  if (len == 1 || pos + len > text.size()) {
    ++pos;
    return b0;
  }
  char32_t c = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += len;
  return c;
}

bool isGdtWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0xFEFF:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t gdtWideWhiteSpaceAt(std::string_view text, std::size_t pos) {
  // Only these lead bytes start a white-space character outside ASCII.
  auto b = static_cast<unsigned char>(text[pos]);
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3 && b != 0xEF) return 0;
  std::size_t next = pos;
  char32_t c = decodeUtf8At(text, next);
  // The width returned is the bytes decoded: 2 for U+00A0, 3 for U+3000 or U+FEFF.
  return isGdtWhiteSpace(c) ? next - pos : 0;
}

std::string_view trimGdtWhiteSpaceSlow(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = gdtWhiteSpaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t n = gdtWhiteSpaceAt(text, start);
    // The last character is trimmed only if a white-space sequence starting there ends exactly at
    // end.
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool isAllDigits(std::string_view text) {
  // An empty text is not all digits.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

UpperCased::UpperCased(std::string_view text) {
  // Only texts that fit the inline buffer and are entirely ASCII stay inline, with view_ pointing
  // into small_.
  if (text.size() <= sizeof small_) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (static_cast<unsigned char>(c) >= 0x80) break;
      small_[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (i == text.size()) {
      view_ = std::string_view(small_, i);
      return;
    }
  }
  // A longer text, or any byte of 0x80 or above, is upper-cased by toUpperUnicode into large_.
  large_ = toUpperUnicode(text);
  view_ = large_;
}

std::string toUpperUnicode(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string upper(text);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
  // Ill-formed bytes become U+FFFD, as when the text is decoded for display.
  std::string upper;
  upper.reserve(text.size() + 8);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  const auto table = upperCaseMappings();
  std::uint8_t utf8[4];
  auto put = [&](char32_t c) { upper.append(reinterpret_cast<const char*>(utf8), putUtf8(c, utf8)); };
  for (std::size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      char c = static_cast<char>(s[i++]);
      upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
      continue;
    }
    char32_t c = nextUtf8(s, i, n);
    if (c == kIllFormedUtf8) c = U'\uFFFD';
    // The table is sorted by from and searched by binary search; a code point not found is written
    // unchanged, and a found one is replaced by its length code points, which may be more than
    // one.
    auto it = std::lower_bound(table.begin(), table.end(), c,
                               [](const UpperCaseMapping& m, char32_t cp) { return m.from < cp; });
    if (it == table.end() || it->from != c) {
      put(c);
      continue;
    }
    for (std::size_t k = 0; k < it->length; ++k) put(it->to[k]);
  }
  return upper;
}

}  // namespace vx::core::gdt
