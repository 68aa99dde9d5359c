/*
 * Checks the PVS envelope functions against fixed expectations. The cipher key is a digest of the
 * key text. A text envelope is a case-sensitive prefix plus Base64 of a 12-byte IV, the ciphertext
 * and a 16-byte tag, and a file envelope carries the same three parts as raw bytes after its own
 * prefix. Sealing draws a fresh IV on each call, so most tests compare lengths and round trips;
 * exact bytes are checked only where PvsFileSealer gets a fixed IV. A text that cannot be opened
 * gives the error marker and a line on standard error, while unsealed text passes through
 * unchanged.
 */
#include "core/crypto/pvs_envelope.h"

#include <gtest/gtest.h>

#include "core/crypto/base64.h"

namespace vx::core {
namespace {

// The key is used as text: any string works, and this one only looks like hex.
constexpr std::string_view kHexKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Renders a derived key as lowercase hex, high nibble first, so it can be compared with a digest
// string.
std::string hex(const PvsCipherKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) out += {digits[b >> 4], digits[b & 0xF]};
  return out;
}

// Strips the text prefix and decodes the rest; value() throws if the Base64 does not decode, so it
// is given only envelopes the sealer made.
std::vector<std::uint8_t> body_of(const std::string& envelope) {
  return base64Decode(std::string_view(envelope).substr(kTextEnvelopePrefix.size())).value();
}

// Rebuilds a text envelope from raw body bytes, letting tests cut or flip decoded bytes before
// re-encoding.
std::string envelope_of(std::span<const std::uint8_t> body) {
  return std::string(kTextEnvelopePrefix) + base64Encode(body);
}

TEST(PvsEnvelope, CipherKeyIsTheDigestOfTheKeyText) {
  // The expected value is the standard SHA-256 test digest of "abc", so the key is the SHA-256 of
  // the key text's bytes.
  EXPECT_EQ(hex(derivePvsCryptoKey("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A hexadecimal key is hashed as its 64 ASCII characters, not as the 32 bytes it spells.
  EXPECT_EQ(hex(derivePvsCryptoKey(kHexKey)), "2a8abfa8cb9906290437854193ca6bca41d4d4e26d1d454bd66a35158095e737");
  // Non-ASCII key text is hashed as the UTF-8 bytes of the literal.
  EXPECT_EQ(hex(derivePvsCryptoKey("Praxis-Schlüssel ✓")),
            "794919423b520279cbe830a22933872dbba2eea3edba5c5adbc210220f9c5327");
}

TEST(PvsEnvelope, EmptyAndUnsealedInputsPassThrough) {
  // Empty text seals to empty, not to an envelope with an empty body.
  EXPECT_EQ(encryptPvsData("", kHexKey), "");
  EXPECT_EQ(decryptPvsData("", kHexKey), "");
  EXPECT_EQ(decryptPvsData(std::nullopt, kHexKey), "");
  EXPECT_EQ(decryptPvsData(R"({"patientId":"4711"})", kHexKey), R"({"patientId":"4711"})");
  // The prefix is matched case-sensitively; a lowercase one is plain text and comes back
  // unchanged.
  EXPECT_EQ(decryptPvsData("pvs_secure_cipher:AAAA", kHexKey), "pvs_secure_cipher:AAAA");
}

TEST(PvsEnvelope, TextEnvelopeLengthAndFreshIvs) {
  for (std::size_t n : {1, 2, 3, 4, 5, 100, 1000, 65537}) {
    std::string text(n, 'x');
    // 18 prefix characters plus Base64 of n + 28 bytes, rounded up to groups of four; for n = 3
    // that is 31 bytes, 11 groups, 44 characters, 62 in all.
    EXPECT_EQ(encryptPvsData(text, kHexKey).size(), 18 + 4 * ((n + 28 + 2) / 3)) << n;
  }
  std::string a = encryptPvsData("abc", kHexKey), b = encryptPvsData("abc", kHexKey);
  EXPECT_EQ(a.size(), 62u);
  EXPECT_TRUE(a.starts_with("PVS_SECURE_CIPHER:"));
  // Same text and key, yet different envelopes, because each call draws a new IV.
  EXPECT_NE(a, b);
  EXPECT_EQ(decryptPvsData(a, kHexKey), "abc");
  EXPECT_EQ(decryptPvsData(b, kHexKey), "abc");
}

TEST(PvsEnvelope, AnyKeyTextWorks) {
  for (std::string_view key : {kHexKey, std::string_view("Praxis-Schlüssel ✓"), std::string_view("k")}) {
    std::string text = "Müller, Jürgen – Befund 😀";
    EXPECT_EQ(decryptPvsData(encryptPvsData(text, key), key), text) << key;
  }
}

TEST(PvsEnvelope, LenientBase64BodyStillOpens) {
  std::string sealed = encryptPvsData("abcd", kHexKey);  // 32 bytes: Base64 ends in "="
  ASSERT_TRUE(sealed.ends_with("="));
  // Dropping the padding or inserting whitespace must still open.
  std::string unpadded = sealed.substr(0, sealed.find('='));
  std::string spaced = sealed.substr(0, 30) + " \n\t\r\f" + sealed.substr(30);
  EXPECT_EQ(decryptPvsData(unpadded, kHexKey), "abcd");
  EXPECT_EQ(decryptPvsData(spaced, kHexKey), "abcd");
}

TEST(PvsEnvelope, EnvelopesThatCannotBeOpenedGiveTheMarker) {
  const std::string sealed = encryptPvsData("Befund: o.B.", kHexKey);
  const auto body = body_of(sealed);
  // Each case breaks one thing: the key, the body length against the 12-byte IV and 28-byte
  // minimum, or the Base64 alphabet, padding placement or group count.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"another key", encryptPvsData("Befund: o.B.", "ein anderer Schlüssel")},
      {"11 bytes", envelope_of(std::span(body).first(11))},
      {"IV only", envelope_of(std::span(body).first(12))},
      {"shorter than the tag", envelope_of(std::span(body).first(27))},
      {"last byte cut", envelope_of(std::span(body).first(body.size() - 1))},
      {"empty body", "PVS_SECURE_CIPHER:"},
      {"outside the alphabet", sealed.substr(0, 25) + "*" + sealed.substr(26)},
      {"URL-safe alphabet", sealed.substr(0, 25) + "-" + sealed.substr(26)},
      {"padding inside", sealed.substr(0, 24) + "====" + sealed.substr(24)},
      {"one character too many", sealed + "A"},
  };
  // Flipping one bit in each IV, ciphertext and tag byte in turn must each fail authentication.
  for (std::size_t i = 0; i < body.size(); ++i) {
    auto damaged = body;
    damaged[i] ^= 0x01;
    cases.push_back({"byte " + std::to_string(i) + " changed", envelope_of(damaged)});
  }
  for (const auto& [what, envelope] : cases)
    EXPECT_EQ(decryptPvsData(envelope, kHexKey), "[DECRYPTION_ERROR_KEY_MISMATCH]") << what;
}

TEST(PvsEnvelope, FailuresGoToTheDiagnosticOutputWithoutTheKey) {
  testing::internal::CaptureStderr();
  // A wrong key and a too-short body give two different diagnostic lines, and neither line
  // contains either key text.
  EXPECT_EQ(decryptPvsData(encryptPvsData("x", "key-one"), kHexKey), kDecryptionErrorMarker);
  EXPECT_EQ(decryptPvsData(envelope_of(std::vector<std::uint8_t>(11, 0)), kHexKey), kDecryptionErrorMarker);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("PVS Decryption Failure: "), std::string::npos) << err;
  EXPECT_NE(err.find("Malformed PVS ciphertext length."), std::string::npos) << err;
  EXPECT_EQ(err.find(kHexKey), std::string::npos);
  EXPECT_EQ(err.find("key-one"), std::string::npos);
}

TEST(PvsEnvelope, PlainBytesAreReadAsUtf8LikeAWebPage) {
  struct Case {
    std::string bytes, text;
  };
  // Opened bytes are decoded as UTF-8: a leading byte-order mark is dropped and invalid bytes
  // become U+FFFD. A surrogate or an impossible lead byte gives one replacement per byte, while a
  // truncated but valid prefix gives only one.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},                    // byte-order mark dropped
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},                        // only a leading one
      {"\xC3(", "\xEF\xBF\xBD("},                                // lead byte without continuation
      {"x\xF0\x9F\x98", "x\xEF\xBF\xBD"},                        // truncated sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xFF\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ok ü 😀", "ok ü 😀"},
  };
  for (const auto& c : cases) {
    const std::string sealed = encryptPvsData(c.bytes, kHexKey);
    EXPECT_EQ(decryptPvsData(sealed, kHexKey), c.text);
    // Wrapped Base64 takes the general reader; the text must come out the same. Four characters
    // keep the body a whole number of groups, so the direct way tries it first and gives up.
    const std::size_t at = kTextEnvelopePrefix.size() + 20;
    EXPECT_EQ(decryptPvsData(sealed.substr(0, at) + "\r\n\r\n" + sealed.substr(at), kHexKey), c.text)
        << testing::PrintToString(c.bytes);
  }
}

TEST(PvsEnvelope, FileEnvelopeLayout) {
  std::vector<std::uint8_t> empty_file;
  // An empty file still gets the full 44 bytes: 16 prefix bytes, 12 IV bytes and 16 tag bytes,
  // with no Base64.
  auto sealed_empty = encryptPvsFile(empty_file, kHexKey);
  ASSERT_EQ(sealed_empty.size(), 44u);
  EXPECT_EQ(std::string(sealed_empty.begin(), sealed_empty.begin() + 16), "PVS_FILE_SECURE:");
  EXPECT_EQ(decryptPvsFile(sealed_empty, kHexKey), empty_file);

  std::vector<std::uint8_t> file(100000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  auto a = encryptPvsFile(file, kHexKey), b = encryptPvsFile(file, kHexKey);
  EXPECT_EQ(a.size(), file.size() + 44);
  // Bytes 16 to 27 are the IV, drawn fresh on each call.
  EXPECT_NE(std::vector(a.begin() + 16, a.begin() + 28), std::vector(b.begin() + 16, b.begin() + 28));
  EXPECT_EQ(decryptPvsFile(a, kHexKey), file);
  EXPECT_EQ(decryptPvsFile(a, "another"), std::nullopt);
  // Byte 50 lies in the ciphertext, past the 28-byte header, so the tag check must reject it.
  a[50] ^= 0x80;
  EXPECT_EQ(decryptPvsFile(a, kHexKey), std::nullopt);
}

// Envelopes WebCrypto made (Node, fixed IV 10 11 … 1b), kept here so every build of the bridge,
// whichever system cryptography it uses, opens them and seals the same bytes again.
TEST(PvsEnvelope, EnvelopesMadeByWebCryptoOpenAndSealAlike) {
  // A recorded envelope opened with a non-ASCII key text, checking that key derivation and layout
  // agree with WebCrypto.
  EXPECT_EQ(decryptPvsData("PVS_SECURE_CIPHER:EBESExQVFhcYGRobozo4carJC9yF291inRfgBWi3iX4Q7wYDqqEO2WpMyGZBUbFpPKMin+o/"
                           "KjTHaBxgaA4bMeF0AoVDe9VviVPbjeh0mNPKJIP2wRBXSpo=",
                           "Praxisschlüssel vom Server ✓"),
            R"({"patientId":"4711","lastName":"Müller","befund":"o.B. ✓"})");

  // With this fixed IV, sealing is deterministic and must reproduce the recorded bytes.
  std::array<std::uint8_t, kEnvelopeIvSize> iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0x10 + i);
  std::vector<std::uint8_t> file(50);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const std::string webCrypto =
      "bc4cb14c7ce9c07a2339fc6728c652316c6adf038e98fe643ce3cd30497b686eaf7e75dc0db0f45a7428438de92ce7894979964be5f6793b"
      "52e3"
      "49889c638a4aab17";

  PvsFileSealer sealer(kHexKey, iv);
  std::vector<std::uint8_t> envelope(sealer.header().begin(), sealer.header().end());
  std::vector<std::uint8_t> body(file.size());
  // Pieces of 7 and 43 bytes, off any block edge, must give the same stream as a single call.
  sealer.seal(std::span(file).first(7), body.data());
  sealer.seal(std::span(file).subspan(7), body.data() + 7);
  // The tag is taken only after all the plaintext is sealed, and it follows the ciphertext.
  auto tag = sealer.tag();
  body.insert(body.end(), tag.begin(), tag.end());
  static constexpr char digits[] = "0123456789abcdef";
  std::string sealedHex;
  for (auto b : body) sealedHex += {digits[b >> 4], digits[b & 0xF]};
  EXPECT_EQ(sealedHex, webCrypto);

  // The header followed by the body is a whole file envelope under the same IV.
  envelope.insert(envelope.end(), body.begin(), body.end());
  EXPECT_EQ(decryptPvsFile(envelope, kHexKey), file);
}

// Long texts are sealed and opened a piece at a time; every length around the piece size, and
// every way the tag and padding can fall, must give the same envelope any Base64 reader opens.
TEST(PvsEnvelope, LongTextsAcrossPieceBoundaries) {
  // 3072 bytes encode to exactly 4096 Base64 characters; the lengths put the body of n + 28 bytes
  // just short of, on and past piece edges.
  constexpr std::size_t kPiece = 3 * 1024;
  for (std::size_t n : {kPiece - 29, kPiece - 16, kPiece - 1, kPiece, kPiece + 1, kPiece + 2, 2 * kPiece - 17,
                        2 * kPiece, 2 * kPiece + 3, 3 * kPiece + 100}) {
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('!' + (i * 31 + n) % 90);
    // A two-byte character right across a piece boundary.
    if (n > kPiece + 1) text.replace(kPiece - 1, 2, "\xC3\xBC");

    std::string sealed = encryptPvsData(text, kHexKey);
    ASSERT_EQ(sealed.size(), 18 + 4 * ((n + 28 + 2) / 3)) << n;
    // Read back by the plain, whole-buffer route: Base64 first, then the file opener.
    std::vector<std::uint8_t> as_file(kFileEnvelopePrefix.begin(), kFileEnvelopePrefix.end());
    auto body = body_of(sealed);
    as_file.insert(as_file.end(), body.begin(), body.end());
    auto opened = decryptPvsFile(as_file, kHexKey);
    ASSERT_TRUE(opened) << n;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), text) << n;
    // And the other way: an envelope Base64-encoded in one go opens piecewise.
    EXPECT_EQ(decryptPvsData(envelope_of(body), kHexKey), text) << n;

    auto damaged_tag = body;
    damaged_tag.back() ^= 0x40;
    EXPECT_EQ(decryptPvsData(envelope_of(damaged_tag), kHexKey), kDecryptionErrorMarker) << n;
    auto damaged_late = body;
    // Forty bytes from the end is 24 bytes before the tag; the result must be the marker alone,
    // with no earlier text.
    damaged_late[body.size() - 40] ^= 0x01;  // in the last piece, past everything already opened
    EXPECT_EQ(decryptPvsData(envelope_of(damaged_late), kHexKey), kDecryptionErrorMarker) << n;
    std::string bad_character = sealed;
    bad_character[sealed.size() - 100] = '*';
    EXPECT_EQ(decryptPvsData(bad_character, kHexKey), kDecryptionErrorMarker) << n;
    std::string wrapped = sealed;  // line breaks, as a mail client might add them
    // Starting at 76 and stepping by 78 breaks the line after every 76 characters, since each
    // insert adds two.
    for (std::size_t at = 76; at < wrapped.size(); at += 78) wrapped.insert(at, "\r\n");
    EXPECT_EQ(decryptPvsData(wrapped, kHexKey), text) << n;
  }
}

TEST(PvsEnvelope, CallerBuffersAreOverwrittenAndClearedOnFailure) {
  std::string envelope = "old contents", text = "old contents";
  // The out-parameter overloads replace the buffer's old contents rather than appending to them.
  encryptPvsData(std::string(200000, 'a'), kHexKey, envelope);
  decryptPvsData(envelope, kHexKey, text);
  EXPECT_EQ(text, std::string(200000, 'a'));
  encryptPvsData("kurz", kHexKey, envelope);
  decryptPvsData(envelope, kHexKey, text);
  EXPECT_EQ(text, "kurz");
  decryptPvsData(envelope, "another key", text);
  // On failure the text buffer holds the marker, not the previous plaintext.
  EXPECT_EQ(text, kDecryptionErrorMarker);
  encryptPvsData("", kHexKey, envelope);
  // Empty text clears the envelope buffer.
  EXPECT_EQ(envelope, "");

  std::vector<std::uint8_t> file(300000, 7), sealed{1, 2, 3}, opened{9};
  encryptPvsFile(file, kHexKey, sealed);
  // The file overloads report success as a bool and overwrite the output vector.
  EXPECT_TRUE(decryptPvsFile(sealed, kHexKey, opened));
  EXPECT_EQ(opened, file);
  encryptPvsFile(std::vector<std::uint8_t>{1}, kHexKey, sealed);
  // 1 + 44 bytes, so the earlier large envelope is gone.
  EXPECT_EQ(sealed.size(), 45u);
  EXPECT_TRUE(decryptPvsFile(sealed, kHexKey, opened));
  EXPECT_EQ(opened, std::vector<std::uint8_t>{1});
  EXPECT_FALSE(decryptPvsFile(sealed, "another key", opened));
  // A failed open leaves the output empty rather than keeping the old plaintext.
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace vx::core
