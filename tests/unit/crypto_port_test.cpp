// The system's cryptography behind the core's own headers (OpenSSL on Linux, BCrypt on
// Windows): the same table of known answers for both, piecewise and whole, streamed in pieces of
// every awkward size, and forged tags refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/secret_memory.h"
#include "core/crypto/sha256.h"

namespace vx::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte. An odd last digit is dropped because i + 1 must stay below the
// size, e.g. "0a1" gives {10}.
Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // High nibble first, then low: byte 7 gives "07", byte 255 gives "ff".
  for (std::size_t i = 0; i < n; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 0xF]};
  return out;
}

std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

std::string digest_hex(const Bytes& bytes) {
  // The bytes are viewed as chars without copying to match sha256's string_view parameter.
  auto d = sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return hex(d.data(), d.size());
}

Bytes pattern(std::size_t n) {
  Bytes out(n);
  // Truncated to 8 bits: i = 9 gives 9 × 31 + 7 = 286, stored as 30.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

struct Sealed {
  // The tag is presized to kAesGcmTagSize so finishSeal can write into it.
  Bytes text, tag = Bytes(kAesGcmTagSize);
};

// Seals `clear` handing it over in pieces of the given sizes in turn (the last size repeats).
Sealed seal(const Bytes& key, const Bytes& iv, const Bytes& clear, std::vector<std::size_t> pieces = {}) {
  AesGcm gcm(AesGcm::Mode::seal, key.data(), iv.data());
  Sealed out{Bytes(clear.size())};
  std::size_t at = 0;
  for (std::size_t i = 0; at < clear.size(); ++i) {
    // With pieces {7, 4089, 1, 16, 4000} and 10000 bytes, the pieces are 7, 4089, 1, 16, 4000,
    // then 4000 again cut to the 1887 left. A 0 in the list is an update of zero bytes that still
    // moves i on. Empty clear text skips the loop and only makes the tag.
    std::size_t n = pieces.empty() ? clear.size() : std::min(pieces[std::min(i, pieces.size() - 1)], clear.size() - at);
    gcm.update(clear.data() + at, n, out.text.data() + at);
    at += n;
  }
  gcm.finishSeal(out.tag.data());
  return out;
}

// The whole text in one go (on Windows BCrypt's own GCM, against which the pieces are checked).
Sealed sealWhole(const Bytes& key, const Bytes& iv, const Bytes& clear) {
  Sealed out{Bytes(clear.size())};
  sealAesGcm(key.data(), iv.data(), clear.data(), clear.size(), out.text.data(), out.tag.data());
  return out;
}

std::optional<Bytes> openWhole(const Bytes& key, const Bytes& iv, const Bytes& text, const Bytes& tag) {
  Bytes out(text.size());
  if (!openAesGcm(key.data(), iv.data(), text.data(), text.size(), out.data(), tag.data())) return std::nullopt;
  return out;
}

// Opens in place, in pieces of `piece` bytes; nothing when the tag does not match.
std::optional<Bytes> open(const Bytes& key, const Bytes& iv, Bytes text, const Bytes& tag, std::size_t piece) {
  AesGcm gcm(AesGcm::Mode::open, key.data(), iv.data());
  // The last piece is shortened to what remains, e.g. 10000 bytes in pieces of 4097 end with 1806.
  for (std::size_t at = 0; at < text.size(); at += piece)
    gcm.update(text.data() + at, std::min(piece, text.size() - at), text.data() + at);
  if (!gcm.finishOpen(tag.data())) return std::nullopt;
  return text;
}

const Bytes kKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes kIv = unhex("a0a1a2a3a4a5a6a7a8a9aaab");

TEST(CryptoPort, AesGcmKnownAnswers) {
  struct Case {
    const char* what;
    Bytes key, iv, clear;
    std::string text, tag;  // the cipher text as hex, or its SHA-256 when long
  };
  const Bytes nistKey = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  // The first three cases have short texts compared as hex; the last gives only the SHA-256 of its
  // cipher text.
  const std::vector<Case> cases = {
      {"GCM test case 13 (empty)", Bytes(32), Bytes(12), {}, "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"GCM test case 14 (one block)", Bytes(32), Bytes(12), Bytes(16), "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"GCM test case 15 (four blocks)", nistKey, unhex("cafebabefacedbaddecaf888"),
       unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5a"
             "a0de6"
             "57ba637b391aafd255"),
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
       "a"
       "bcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
      // 10000 bytes: past any batch of key stream, ending in a partial block.
      {"long text, digest of the cipher text", kKey, kIv, pattern(10000),
       "ee01e1f96affa3b53ad2b1369841d7f97e702c94325cb26d8126bc17889c50d0", "f317d2669500541dd6dae74bb34e2cdb"},
  };
  for (const auto& c : cases) {
    // Each case is checked twice, once from the piecewise seal and once from the one-call seal,
    // and both must open with each opener.
    for (const Sealed& sealed : {seal(c.key, c.iv, c.clear), sealWhole(c.key, c.iv, c.clear)}) {
      // Any text over 64 bytes is compared by digest, which here is only the 10000-byte case.
      EXPECT_EQ(c.clear.size() > 64 ? digest_hex(sealed.text) : hex(sealed.text), c.text) << c.what;
      EXPECT_EQ(hex(sealed.tag), c.tag) << c.what;
      EXPECT_EQ(open(c.key, c.iv, sealed.text, sealed.tag, 4096), c.clear) << c.what;
      EXPECT_EQ(openWhole(c.key, c.iv, sealed.text, sealed.tag), c.clear) << c.what;
    }
  }
}

TEST(CryptoPort, AesGcmInPiecesOfAnySizeEqualsOneGo) {
  const Bytes clear = pattern(10000);
  const Sealed whole = sealWhole(kKey, kIv, clear);
  const std::vector<std::vector<std::size_t>> ways = {{1},    {5},    {15},   {16},          {17},
                                                      {4095}, {4096}, {4097}, {0, 3, 0, 29}, {7, 4089, 1, 16, 4000}};
  for (const auto& pieces : ways) {
    const Sealed streamed = seal(kKey, kIv, clear, pieces);
    EXPECT_EQ(streamed.text, whole.text) << testing::PrintToString(pieces);
    EXPECT_EQ(streamed.tag, whole.tag) << testing::PrintToString(pieces);
  }
  for (std::size_t piece : {1, 13, 16, 4097}) EXPECT_EQ(open(kKey, kIv, whole.text, whole.tag, piece), clear) << piece;

  // Sealed in place: the cipher text overwrites the clear text.
  Bytes inPlace = clear;
  AesGcm gcm(AesGcm::Mode::seal, kKey.data(), kIv.data());
  // 10000 is a multiple of 1000, so every update here is a full 1000 bytes.
  for (std::size_t at = 0; at < inPlace.size(); at += 1000) gcm.update(inPlace.data() + at, 1000, inPlace.data() + at);
  Bytes tag(kAesGcmTagSize);
  gcm.finishSeal(tag.data());
  EXPECT_EQ(inPlace, whole.text);
  EXPECT_EQ(tag, whole.tag);
}

TEST(CryptoPort, AesGcmRefusesWhatItDidNotSeal) {
  const Sealed sealed = seal(kKey, kIv, pattern(100));
  struct Case {
    std::string what;
    Bytes key, iv, text, tag;
  };
  std::vector<Case> cases;
  Bytes otherKey = kKey, otherIv = kIv;
  // Flips the lowest bit of the last key byte; the IV change flips the top bit of the first IV
  // byte.
  otherKey[31] ^= 1;
  otherIv[0] ^= 0x80;
  cases.push_back({"another key", otherKey, kIv, sealed.text, sealed.tag});
  cases.push_back({"another IV", kKey, otherIv, sealed.text, sealed.tag});
  // The truncated text is paired with the full-length text's tag.
  cases.push_back({"one byte short", kKey, kIv, Bytes(sealed.text.begin(), sealed.text.end() - 1), sealed.tag});
  for (std::size_t i : {0, 50, 99}) {
    Bytes damaged = sealed.text;
    damaged[i] ^= 0x01;
    cases.push_back({"text byte " + std::to_string(i), kKey, kIv, damaged, sealed.tag});
  }
  for (std::size_t i : {0, 15}) {
    Bytes forged = sealed.tag;
    forged[i] ^= 0x80;
    cases.push_back({"tag byte " + std::to_string(i), kKey, kIv, sealed.text, forged});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.key, c.iv, c.text, c.tag, 7), std::nullopt) << c.what;
    EXPECT_EQ(openWhole(c.key, c.iv, c.text, c.tag), std::nullopt) << c.what;
  }
  // The unaltered pieces still open with the same piece size, so the refusals above come from the
  // changes alone.
  EXPECT_EQ(open(kKey, kIv, sealed.text, sealed.tag, 7), pattern(100));
}

TEST(CryptoPort, Sha256KnownAnswers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [text, digest] : cases) {
    auto d = sha256(text);
    // The failure message prints only the length, since one input is a million bytes.
    EXPECT_EQ(hex(d.data(), d.size()), digest) << text.size();
  }
}

TEST(CryptoPort, SecretMemoryIsWipedAndItsPagesLock) {
  std::string secret(64, 'k');
  // One page is within every system's default allowance of locked memory.
  EXPECT_TRUE(lockSecretPages(secret.data(), secret.size()));
  // A zero length must also report success.
  EXPECT_TRUE(lockSecretPages(secret.data(), 0));
  wipeSecret(secret);
  // Wiping keeps the length and sets every byte to zero.
  EXPECT_EQ(secret, std::string(64, '\0'));
  unlockSecretPages(secret.data(), secret.size());
  // Unlocking with zero length is also called, like locking above.
  unlockSecretPages(secret.data(), 0);
}

}  // namespace
}  // namespace vx::core
