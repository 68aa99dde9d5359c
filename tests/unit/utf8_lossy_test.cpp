#include "host/charset/utf8_lossy.h"

#include <gtest/gtest.h>

namespace vx::host {
namespace {

TEST(Utf8Lossy, EachMaximalIllFormedSubpartBecomesOneReplacementCharacter) {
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
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace vx::host
