/*
 * Checks the IBM850 decoder and encoder that convert between code-page bytes and UTF-8 text. It
 * covers selected table rows in both directions and a few worked words. It shows how characters
 * without a byte become a single '?' and that text of one is passed through as is. It also checks
 * that all 256 bytes survive a round trip, including inputs long enough to take the block-wise
 * paths.
 */
#include "host/charset/ibm850.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::host {
namespace {

// All 256 byte values in ascending order, so one decode touches every table entry exactly once.
std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// UTF-8 of one code point, for readable expectations.
std::string u8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes for up to 11 bits. For example é, 0xE9, gives 0xC0|0x03 = 0xC3 and 0x80|0x29 =
    // 0xA9.
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Four bytes above the BMP. For example 0x1F600 gives F0 9F 98 80.
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(Ibm850, TellingRowsOfTheTable) {
  const std::pair<unsigned char, char32_t> rows[] = {
      {0x80, 0x00C7}, {0x81, 0x00FC}, {0x82, 0x00E9}, {0x84, 0x00E4}, {0x8E, 0x00C4},
      {0x90, 0x00C9}, {0x94, 0x00F6}, {0x99, 0x00D6}, {0x9A, 0x00DC}, {0x9C, 0x00A3},
      {0x9F, 0x0192}, {0xB0, 0x2591}, {0xC4, 0x2500}, {0xCF, 0x00A4}, {0xD5, 0x0131},
      {0xE1, 0x00DF}, {0xF0, 0x00AD}, {0xF2, 0x2017}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  // Each row is checked both ways, so an encode table that disagreed with the decode table fails
  // here.
  for (auto [byte, cp] : rows) {
    std::string b(1, static_cast<char>(byte));
    EXPECT_EQ(decode_ibm850(b), u8(cp)) << std::hex << int(byte);
    EXPECT_EQ(encode_ibm850(u8(cp)), b) << std::hex << int(byte);
  }
}

TEST(Ibm850, WorkedExamples) {
  EXPECT_EQ(decode_ibm850("\x84\x94\x81\xE1"), "äöüß");
  EXPECT_EQ(encode_ibm850("ÄÖÜ"), "\x8E\x99\x9A");
  // Nothing is decomposed or approximated; a character outside the BMP is one "?".
  const std::pair<std::string, std::string> encodes[] = {
      {"€", "?"},
      {u8(0x1E9E), "?"},
      {"č", "?"},
      {"a" + u8(0x0308), "a?"},
      {u8(0x1F600), "?"},
      {std::string("\0\r\n", 3), std::string("\0\r\n", 3)},
      {"", ""},
      // Malformed UTF-8 still yields one byte per replaced character.
      {"x\xC3", "x?"},
      {"\xE2\x82", "?"},
  };
  // Each replaced character yields exactly one '?', whatever its UTF-8 length. A four-byte emoji
  // and a cut-off two-byte sequence each become one byte, while a combining mark after 'a' is its
  // own '?'.
  for (const auto& [text, bytes] : encodes) EXPECT_EQ(encode_ibm850(text), bytes) << text;
  EXPECT_EQ(decode_ibm850(std::string("\0\r\n", 3)), std::string("\0\r\n", 3));
  EXPECT_EQ(decode_ibm850(""), "");
  // A UTF-8 byte-order mark is three ordinary characters here.
  EXPECT_EQ(decode_ibm850("\xEF\xBB\xBFX"), "´╗┐X");
}

TEST(Ibm850, EveryByteRoundTripsAndTheTableIsOneToOne) {
  std::string bytes = all_bytes();
  std::string text = decode_ibm850(bytes);
  // Encoding the decoded 256 bytes gives them back only if no two bytes decode to the same
  // character.
  EXPECT_EQ(encode_ibm850(text), bytes);
  // Long inputs go through the block-wise fast paths.
  std::string many;
  // 300 copies of 256 bytes plus 17 ASCII characters make 81,900 bytes, alternating non-ASCII runs
  // with plain ones.
  for (int i = 0; i < 300; ++i) many += bytes + "plain ascii text ";
  EXPECT_EQ(encode_ibm850(decode_ibm850(many)), many);
  // The other direction on doubled text: encode first, then decode.
  EXPECT_EQ(decode_ibm850(encode_ibm850(text + text)), text + text);
}

}  // namespace
}  // namespace vx::host
