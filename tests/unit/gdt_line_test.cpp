#include "core/gdt/gdt_line.h"

#include <gtest/gtest.h>

#include "core/gdt/gdt_text.h"

namespace vx::core::gdt {
namespace {

TEST(GdtLine, ReadsLengthKeyAndValueWhateverTheRealLength) {
  struct Case {
    std::string line;
    int length;
    std::string key;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"01380006301\r\n", 13, "8000", "6301"},
      {"01380006301", 13, "8000", "6301"},
      {"0998000x", 99, "8000", "x"},  // the prefix disagrees with the line; read all the same
      {" 5 3000123", 5, "3000", "123"},
      {"+123101a", 12, "3101", "a"},
      {"-0130001", -1, "3000", "1"},
      {"01x3000abc", 1, "3000", "abc"},  // digits up to the first other character
      {"0123101 Muster  ", 12, "3101", " Muster  "},  // not trimmed
      {"0126228a\r\r\n\n", 12, "6228", "a"},
      {"0126228a\rb\r", 12, "6228", "a\rb"},
      {"0103000", 10, "3000", ""},
      // A character outside the BMP counts two: the key ends on a whole character.
      {"0123101\xF0\x9F\x98\x80", 12, "3101", "\xF0\x9F\x98\x80"},
      {"013800\xF0\x9F\x98\x80x", 13, "800", "\xF0\x9F\x98\x80x"},
      {"\xC2\xA0" "1\xC2\xA0" "8000a", 1, "8000", "a"},
  };
  for (const auto& c : cases) {
    GdtLine line = parseGdtLine(c.line);
    EXPECT_EQ(line.length, c.length) << c.line;
    EXPECT_EQ(line.key, c.key) << c.line;
    EXPECT_EQ(line.value, c.value) << c.line;
    EXPECT_TRUE(readGdtLine(c.line).has_value()) << c.line;
  }
}

TEST(GdtLine, RefusedLinesCarryTheirExactErrorText) {
  struct Case {
    std::string line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"013800", "Line is too short: \"013800\""},
      {"", "Line is too short: \"\""},
      {"0\xC3\xA4\xC3\xB6\xC3\xBC" "12", "Line is too short: \"0\xC3\xA4\xC3\xB6\xC3\xBC" "12\""},  // 6 characters, 9 bytes
      {"abc80006301", "Invalid GDT length prefix: \"abc\""},
      {"   80006301", "Invalid GDT length prefix: \"   \""},
      {"+-180006301", "Invalid GDT length prefix: \"+-1\""},
      {"\xC3\xA4" "1380006301", "Invalid GDT length prefix: \"\xC3\xA4" "13\""},
  };
  for (const auto& c : cases) {
    try {
      parseGdtLine(c.line);
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const GdtError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_FALSE(readGdtLine(c.line).has_value()) << c.line;
  }
}

TEST(GdtLine, SerializedLengthCountsUtf16UnitsAndLineBreaksBecomeOneSpace) {
  struct Case {
    std::string key;
    std::string value;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"8000", "6310", "01380006310\r\n"},
      {"3101", "M\xC3\xBCller", "0153101M\xC3\xBCller\r\n"},  // ü is one character
      {"6228", "\xF0\x9F\x98\x80", "0116228\xF0\x9F\x98\x80\r\n"},   // outside the BMP: two
      {"3000", "", "0093000\r\n"},
      {"3101", "Muster\r\n8402EVIL", "0243101Muster 8402EVIL\r\n"},
      {"3101", "a\rb\nc\r\n\r\nd", "0173101a b c  d\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(serializeGdtLine(c.key, c.value), c.line) << c.value;
}

TEST(GdtLine, ValueOf990CharactersIsTheLongestLine) {
  std::string value990(990, 'x');
  std::string line = serializeGdtLine("6228", value990);
  EXPECT_EQ(line.substr(0, 7), "9996228");
  EXPECT_EQ(line.size(), 999u);

  std::string value991(991, 'x');
  try {
    serializeGdtLine("3101", value991);
    ADD_FAILURE() << "991 characters accepted";
  } catch (const GdtError& e) {
    EXPECT_EQ(std::string(e.what()), "GDT line value is too long: 3101=" + value991);
  }
  // 989 ASCII + one character outside the BMP is 991 units although only 993 bytes.
  EXPECT_THROW(serializeGdtLine("3101", std::string(989, 'x') + "\xF0\x9F\x98\x80"), GdtError);
  // 494 two-byte characters are 988 bytes but 494 units.
  std::string umlauts;
  for (int i = 0; i < 494; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(serializeGdtLine("3101", umlauts).substr(0, 3), "503");
}

TEST(GdtText, Utf16LengthAndTrimFollowTheGdtRules) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);  // ä € 😀
  // Trimmed: NBSP, BOM, ideographic space, line separator; not trimmed: NEL (U+0085), ZWSP.
  EXPECT_EQ(trimGdtWhiteSpace("\xC2\xA0\xEF\xBB\xBF\t a b\xE3\x80\x80\xE2\x80\xA8\r\n"), "a b");
  EXPECT_EQ(trimGdtWhiteSpace("\xC2\x85x\xE2\x80\x8B"), "\xC2\x85x\xE2\x80\x8B");
  EXPECT_EQ(toUpperUnicode("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(toUpperUnicode("\xC5\xBFono"), "SONO");  // long s upper-cases to S
}

}  // namespace
}  // namespace vx::core::gdt
