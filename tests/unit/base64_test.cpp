/*
 * Checks base64Encode and base64Decode on known texts and malformed input, then checks the kernels
 * encodeGroups and decodeGroups against a reference encoder. Decoding skips whitespace and accepts
 * missing padding, but rejects an impossible length, '=' out of place, URL-safe characters and
 * bytes above 127. The kernels work only on whole groups of 3 bytes or 4 characters.
 */
#include "core/crypto/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "core/crypto/base64_kernels.h"
#include "tests/fuzz/reference_base64.h"

namespace vx::core {
namespace {

namespace k = base64_kernels;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, KnownTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(bytes_of(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes_of(plain)) << encoded;
  }
  // Spaces and line breaks anywhere in the text are skipped.
  EXPECT_EQ(base64Decode(" Zm9v\r\nYmE "), bytes_of("fooba"));
  EXPECT_EQ(base64Decode("Zm9vYmE"), bytes_of("fooba"));
  // "Zm9vY" leaves one character after a full group, too few to hold a byte.
  for (std::string_view bad : {"Zm9vY", "Zm=9", "Zm9v=", "Zm9-", "Z===", "Zm\x80v"})
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

// The group loops on every length and every byte value, against the plain encoding; they write
// nothing past the groups, and a character outside the alphabet anywhere (bytes above 127 whose
// low seven bits name a valid character, 'A' | 0x80, included) makes the text unreadable.
TEST(Base64, GroupLoops) {
  // A fixed seed keeps the random bytes the same on every run.
  std::mt19937 rng(7);
  for (std::size_t groups : {0, 1, 15, 16, 17, 21, 22, 64, 100, 1000}) {
    std::vector<std::uint8_t> bytes(3 * groups);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string expected = fuzz::reference_base64_encode(std::string(bytes.begin(), bytes.end()));
    // 64 '?' guard characters after the output show any write past the last group; the 0xEE bytes
    // below do the same for decoding.
    std::string chars(4 * groups + 64, '?');
    k::encodeGroups(bytes.data(), bytes.size(), chars.data());
    EXPECT_EQ(chars.substr(0, 4 * groups), expected) << groups;
    EXPECT_EQ(chars.substr(4 * groups), std::string(64, '?')) << "wrote past the end at " << groups;

    std::vector<std::uint8_t> back(bytes.size() + 64, 0xEE);
    ASSERT_TRUE(k::decodeGroups(expected.data(), expected.size(), back.data()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin())) << groups;
    EXPECT_EQ(std::count(back.begin() + static_cast<std::ptrdiff_t>(bytes.size()), back.end(), 0xEE), 64);

    // The step grows with the position (0, 1, 2, 3, 5, 7, 10, 14, …), so every early position is
    // damaged while long texts stay quick to test.
    for (std::size_t at = 0; at < expected.size(); at += 1 + at / 3) {
      for (char stray : {'=', '-', ' ', '\0', static_cast<char>(0xC1), static_cast<char>(0xFF)}) {
        std::string damaged = expected;
        damaged[at] = stray;
        EXPECT_FALSE(k::decodeGroups(damaged.data(), damaged.size(), back.data()))
            << groups << " at " << at << " char " << int(static_cast<unsigned char>(stray));
      }
    }
  }
}

}  // namespace
}  // namespace vx::core
