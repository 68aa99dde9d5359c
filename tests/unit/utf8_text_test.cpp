#include "core/crypto/utf8_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::core {
namespace {

TEST(Utf8Text, RepairTurnsEachMaximalIllFormedSubpartIntoOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/in/Müller ä€𝄞.gdt", "/in/Müller ä€𝄞.gdt"},
      {"", ""},
      {"a\xff" "b", "a" + r + "b"},
      {"\x80\x80", r + r},                       // lone continuation bytes, one each
      {"\xe2\x82" "x", r + "x"},                  // truncated three-byte sequence: one
      {"x\xf0\x9d\x84", "x" + r},                 // truncated four-byte sequence at the end: one
      {"\xc0\xaf", r + r},                       // overlong: C0 is never a lead byte
      {"\xe0\x80\xaf", r + r + r},               // overlong three-byte form
      {"\xed\xa0\x80", r + r + r},               // UTF-16 surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xf5\x80", r + r},
      {"x\xc3", "x" + r},                          // two-byte lead at the very end
      {"\xc3\xa4\xdf\xbf\xc2\x80", "\xc3\xa4\xdf\xbf\xc2\x80"},  // two-byte forms at both ends of the range
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"long ASCII run before the fault \xff and after", "long ASCII run before the fault " + r + " and after"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.bytes == c.text) << testing::PrintToString(c.bytes);
    // The web-page reading differs only in dropping a leading byte-order mark.
    EXPECT_EQ(decodeUtf8Text(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decodeUtf8Text("\xEF\xBB\xBF" + c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(repairUtf8("\xEF\xBB\xBF" "x\xff"), "\xEF\xBB\xBF" "x" + r);
}

// A byte with the top bit set must be seen wherever it falls (the compiler reads the loop in
// vector blocks with a rest), and nothing past the end may count.
TEST(Utf8Text, IsAsciiSeesATopBitAnywhere) {
  std::vector<std::uint8_t> bytes(700 + 64, 'a');
  for (std::size_t n = 0; n <= 700; ++n) {
    bytes[n] = 0xC3;  // just past the end: must not count
    ASSERT_TRUE(isAscii(bytes.data(), n)) << n;
    bytes[n] = 'a';
    for (std::size_t at : {std::size_t{0}, n / 3, n / 2, n - n / 4, n - 1}) {
      if (at >= n) continue;
      for (std::uint8_t high : {std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        bytes[at] = high;
        ASSERT_FALSE(isAscii(bytes.data(), n)) << n << " " << at;
        bytes[at] = 'a';
      }
    }
  }
  // Offsets off the cache-line grid.
  for (std::size_t offset = 1; offset < 64; offset += 7) {
    bytes.assign(700 + 64, 0x7F);
    EXPECT_TRUE(isAscii(bytes.data() + offset, 600)) << offset;
    bytes[offset + 599] = 0x80;
    EXPECT_FALSE(isAscii(bytes.data() + offset, 600)) << offset;
  }
}

}  // namespace
}  // namespace vx::core
