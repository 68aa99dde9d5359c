// The core reads UTF-8 and upper-cases text without ICU (the Windows build has none); on Linux,
// where ICU is at hand, its results are the reference the core's own code must give exactly.
#include "core/crypto/utf8_text.h"
#include "core/gdt/gdt_text.h"
#include "core/gdt/upper_case_table.h"
#include "tests/fuzz/unicode_oracle.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

namespace vx::core {
namespace {

// The upper-casing the core used to do with ICU, kept here as the oracle.
std::string icu_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Where ICU's reader first meets an ill-formed sequence.
std::size_t icu_well_formed_prefix(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < n;) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return static_cast<std::size_t>(at);
  }
  return bytes.size();
}

void expect_same_reading(const std::string& bytes) {
  EXPECT_EQ(repairUtf8(bytes), fuzz::lossy_utf8(bytes)) << testing::PrintToString(bytes);
  EXPECT_EQ(wellFormedUtf8Prefix(bytes), icu_well_formed_prefix(bytes)) << testing::PrintToString(bytes);
}

// Bytes where UTF-8's rules change: ASCII, each edge of the continuation ranges that E0, ED, F0
// and F4 narrow, lead bytes of every length and the bytes that never occur.
const std::vector<std::uint8_t> kEdgeBytes = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                              0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};

TEST(UnicodeIcuParity, Utf8ReadingMatchesIcuForEveryShortByteString) {
  // Every string of up to two bytes; then every lead byte followed by up to three edge bytes.
  for (int a = 0; a < 256; ++a) {
    expect_same_reading(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) expect_same_reading({static_cast<char>(a), static_cast<char>(b)});
    for (auto b : kEdgeBytes) {
      for (auto c : kEdgeBytes) {
        std::string three{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        expect_same_reading(three);
        for (auto d : kEdgeBytes) expect_same_reading(three + static_cast<char>(d));
      }
    }
    if (HasFailure()) return;
  }
}

TEST(UnicodeIcuParity, Utf8ReadingMatchesIcuOnRandomByteStrings) {
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> length(0, 24), any(0, 255), pick(0, 3);
  std::uniform_int_distribution<std::size_t> edge(0, kEdgeBytes.size() - 1);
  for (int round = 0; round < 100000 && !HasFailure(); ++round) {
    std::string bytes;
    for (int n = length(rng); n > 0; --n) {
      // Mostly well-formed characters, so faults fall between and inside real sequences.
      switch (pick(rng)) {
        case 0:
          bytes += static_cast<char>(any(rng));
          break;
        case 1:
          bytes += static_cast<char>(kEdgeBytes[edge(rng)]);
          break;
        default:
          bytes += fuzz::to_utf8(std::uniform_int_distribution<char32_t>(0x80, 0x10FFFF)(rng) & ~0x800u);
          break;
      }
    }
    expect_same_reading(bytes);
  }
}

TEST(UnicodeIcuParity, UpperCaseTableHoldsIcusMappingOfEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = fuzz::to_utf8(c);
    ASSERT_EQ(gdt::toUpperUnicode(text), icu_upper(text)) << std::hex << "U+" << static_cast<unsigned>(c);
  }
  const auto table = gdt::upperCaseMappings();
  for (std::size_t i = 1; i < table.size(); ++i) ASSERT_LT(table[i - 1].from, table[i].from) << i;
}

TEST(UnicodeIcuParity, UpperCasingTextMatchesIcu) {
  const std::vector<std::string> fixed = {
      "Stra\xC3\x9F"
      "e",  // ß → SS
      "\xC5\x89"
      "a",                         // ŉ → ʼN
      "\xCE\x90\xCF\x82\xCE\xAC",  // ΐ (three code points), final sigma, ά: no Greek rules in root
      "i\xCC\x87 \xC4\xB1",        // i + dot above, dotless i: no Turkish rules in root
      "\xEF\xAC\x80\xEF\xAC\x83",  // ﬀ ﬃ ligatures
      "\xE1\xBE\x80\xE1\xBE\xB3",  // Greek with ypogegrammeni
      "M\xC3\xBCller \xFF\xC3",    // ill-formed bytes: U+FFFD each
      std::string("a\0\xC3\xA4", 4),
  };
  for (const auto& text : fixed) EXPECT_EQ(gdt::toUpperUnicode(text), icu_upper(text)) << testing::PrintToString(text);

  // Code points from the table's own rows next to their neighbours and stray bytes, so a mapping
  // that depended on context would show.
  const auto table = gdt::upperCaseMappings();
  std::mt19937 rng(17122026);
  std::uniform_int_distribution<std::size_t> row(0, table.size() - 1);
  std::uniform_int_distribution<int> length(1, 16), pick(0, 5), byte(0x80, 0xFF);
  for (int round = 0; round < 50000 && !HasFailure(); ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) {
      switch (pick(rng)) {
        case 0:
          text += static_cast<char>(byte(rng));
          break;
        case 1:
          text += fuzz::to_utf8(table[row(rng)].from + 1);
          break;
        case 2:
          text += "\xCC\x88";
          break;  // combining diaeresis
        default:
          text += fuzz::to_utf8(table[row(rng)].from);
          break;
      }
    }
    EXPECT_EQ(gdt::toUpperUnicode(text), icu_upper(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace vx::core
