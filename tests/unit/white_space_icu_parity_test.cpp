// The host splits and trims text with its own White_Space table (Windows has no ICU); on Linux,
// where ICU is at hand, its property is the reference the table must give for every code point.
#include "host/charset/white_space.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "host/charset/unicode_text.h"

namespace vx::host {
namespace {

TEST(WhiteSpace, TableEqualsIcuOverAllCodePoints) {
  int differing = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool icu = u_isUWhiteSpace(static_cast<UChar32>(c));
    if (is_white_space(c) != icu && ++differing <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(differing, 0);
}

// Malformed UTF-8 is one U+FFFD per maximal subpart, which is no white space: the bytes stay in
// the piece, and a space right after a truncated sequence still splits.
TEST(WhiteSpace, SplittingAroundMalformedSequences) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_at_white_space("a\xE2\x80 b"), (Pieces{"a\xE2\x80", "b"}));
  EXPECT_EQ(split_at_white_space("\xE3\x80\x80x\xC2\xA0y\xFF"), (Pieces{"x", "y\xFF"}));
  EXPECT_TRUE(is_blank(" \t\xE2\x80\xA8\xE3\x80\x80"));
  EXPECT_FALSE(is_blank(" \xE2\x80"));
}

}  // namespace
}  // namespace vx::host
