#include "core/crypto/utf8_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::core {
namespace {

// The vector check reads in blocks of 256 and 64 bytes and then a masked rest: a byte with the
// top bit set must be seen wherever it falls, and nothing past the end may count.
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
