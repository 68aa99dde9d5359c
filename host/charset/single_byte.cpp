#include "host/charset/single_byte.h"

#include <cstring>

#include "host/charset/byte_writer.h"
#include "host/charset/utf8.h"

namespace vx::host {

namespace {

constexpr std::size_t kBlock = 4096;

std::uint32_t packed_utf8(char32_t cp) {
  char bytes[4] = {};
  char* end = write_utf8(bytes, cp);
  auto len = static_cast<std::uint32_t>(end - bytes);
  std::uint32_t packed = 0;
  for (std::uint32_t i = 0; i < len; ++i) packed |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return packed | (len << 24);
}

// "&#" + decimal + ";" — at most 10 bytes for U+10FFFF.
char* write_numeric_reference(char* o, char32_t cp) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + cp % 10);
    cp /= 10;
  } while (cp != 0);
  *o++ = '&';
  *o++ = '#';
  while (n > 0) *o++ = digits[--n];
  *o++ = ';';
  return o;
}

}  // namespace

SingleByteCodec::SingleByteCodec(const std::array<char16_t, 128>& upper_half) {
  pages_.emplace_back();  // page 0: no characters
  pages_[0].fill(0);
  for (unsigned b = 0; b < 0x80; ++b) {
    decode_table_[b] = packed_utf8(b);
    characters_[b] = b;
  }
  for (unsigned i = 0; i < 128; ++i) {
    char16_t cp = upper_half[i];
    decode_table_[0x80 + i] = packed_utf8(cp);
    characters_[0x80 + i] = cp;
    unsigned high = cp >> 8;
    if (page_of_high_byte_[high] == 0) {
      page_of_high_byte_[high] = static_cast<std::uint8_t>(pages_.size());
      pages_.emplace_back();
      pages_.back().fill(0);
    }
    pages_[page_of_high_byte_[high]][cp & 0xFF] = static_cast<std::uint8_t>(0x80 + i);
  }
}

char32_t SingleByteCodec::character_of(unsigned char byte) const { return characters_[byte]; }

unsigned char SingleByteCodec::byte_of(char32_t cp) const {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  if (cp > 0xFFFF) return 0;
  return pages_[page_of_high_byte_[cp >> 8]][cp & 0xFF];
}

std::string SingleByteCodec::decode(std::string_view bytes) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  // One output byte per input byte to start with; grows only for the non-ASCII characters,
  // which need two or three bytes.
  ByteWriter out(bytes.size() + 16);
  while (p < end) {
    std::size_t in_block = std::min<std::size_t>(static_cast<std::size_t>(end - p), kBlock);
    // Estimate of what is still to come from the expansion seen so far.
    std::size_t consumed = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(bytes.data()));
    std::size_t rest = static_cast<std::size_t>(end - p);
    std::size_t estimate = consumed == 0 ? rest : rest + rest * (out.size() - consumed) / consumed + rest / 16;
    char* o = out.room(3 * in_block + 4, estimate);
    const auto* block_end = p + in_block;
    while (p < block_end) {
      if (copy_ascii8(p, block_end, o)) continue;
      std::uint32_t e = decode_table_[*p++];
      std::memcpy(o, &e, 4);  // the fourth byte is scratch, overwritten by the next write
      o += e >> 24;
    }
    out.commit(o);
  }
  return std::move(out).finish();
}

std::string SingleByteCodec::encode(std::string_view utf8_text, Unmappable unmappable) const {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8_text.data());
  const auto* end = p + utf8_text.size();
  // Every character takes at least one UTF-8 byte and, when it is mapped or becomes "?", gives
  // one output byte; only numeric references grow the output.
  ByteWriter out(utf8_text.size() + 16);
  while (p < end) {
    std::size_t in_block = std::min<std::size_t>(static_cast<std::size_t>(end - p), kBlock);
    // A numeric reference ("&#1114111;") is at most 10 bytes for the 4 bytes it replaces; a
    // malformed byte becomes "&#65533;", 8 bytes.
    char* o = out.room(unmappable == Unmappable::numeric_reference ? 8 * in_block + 32 : in_block + 4);
    const auto* block_end = p + in_block;
    while (p < block_end) {
      if (copy_ascii8(p, block_end, o)) continue;
      if (*p < 0x80) {
        *o++ = static_cast<char>(*p++);
        continue;
      }
      char32_t cp = read_utf8_sequence(p, end);
      if (cp == kMalformedUtf8) cp = kReplacementCharacter;
      unsigned char b = cp <= 0xFFFF ? pages_[page_of_high_byte_[cp >> 8]][cp & 0xFF] : 0;
      if (b != 0) {
        *o++ = static_cast<char>(b);
      } else if (unmappable == Unmappable::question_mark) {
        *o++ = '?';
      } else {
        o = write_numeric_reference(o, cp);
      }
    }
    out.commit(o);
  }
  return std::move(out).finish();
}

}  // namespace vx::host
