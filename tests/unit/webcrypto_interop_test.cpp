// The bridge's envelopes against WebCrypto in Node (tests/support/webcrypto_envelope.mjs): what
// one side seals, the other opens, for text and file envelopes.
#include <gtest/gtest.h>

#include <random>

#include "core/crypto/base64.h"
#include "core/crypto/pvs_envelope.h"
#include "host/commands/json.h"
#include "tests/support/process.h"

namespace vx::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using host::Json;

// Byte-for-byte copies between text and bytes, with no decoding.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One entry of the batch sent to the Node script: an operation name, the key text and the input
// bytes, which travel base64-encoded.
struct Request {
  std::string op, key;
  Bytes data;
};

// Runs every request in one Node process; a failed request gives nothing.
std::vector<std::optional<Bytes>> webcrypto(const std::vector<Request>& requests) {
  Json batch = Json::array();
  for (const auto& r : requests) batch.push_back({{"op", r.op}, {"key", r.key}, {"data", base64Encode(r.data)}});
  test::ProcessOptions options;
  options.stdin_data = batch.dump();
  auto result = test::run_process({"node", VX_SOURCE_DIR "/tests/support/webcrypto_envelope.mjs"}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::optional<Bytes>> answers;
  // Each answer's ok flag decides between decoded data and nullopt, and value() expects the
  // script's base64 to be valid.
  for (const auto& a : Json::parse(result.out)) {
    if (a["ok"].get<bool>())
      answers.push_back(base64Decode(a["data"].get<std::string>()).value());
    else
      answers.push_back(std::nullopt);
  }
  EXPECT_EQ(answers.size(), requests.size());
  // Resizing after the size check keeps the tests' indexing in bounds and fills any missing
  // answers with nullopt.
  answers.resize(requests.size());
  return answers;
}

// The fixed seed gives the same bytes on every run.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// One hex string and one non-ASCII phrase, both passed as key text.
const std::vector<std::string> kKeys = {
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
    "Praxisschlüssel vom Server ✓",
};

// The last text is 1 << 20 'x' characters plus Ende, 1048580 bytes in all.
const std::vector<std::string> kTexts = {
    "a",
    "{\"patientId\":\"4711\",\"lastName\":\"Müller\",\"firstName\":\"Jürgen\"}",
    "Befund 😀 – ß ü ö ä € \r\n\t",
    std::string(1 << 20, 'x') + "Ende",
};

TEST(WebCryptoInterop, TextEnvelopesBothWays) {
  // Requests come in pairs per key and text. At even indices WebCrypto opens the bridge's
  // envelope, and at odd ones it seals the same text for the bridge to open. The loop below relies
  // on this order.
  std::vector<Request> requests;
  for (const auto& key : kKeys)
    for (const auto& text : kTexts) {
      requests.push_back({"open-text", key, bytes_of(encryptPvsData(text, key))});
      requests.push_back({"seal-text", key, bytes_of(text)});
    }
  auto answers = webcrypto(requests);
  for (std::size_t i = 0; i < requests.size(); i += 2) {
    const std::string& key = requests[i].key;
    const std::string text = text_of(requests[i + 1].data);
    ASSERT_TRUE(answers[i]) << "WebCrypto could not open the bridge's envelope, text " << text.substr(0, 20);
    EXPECT_EQ(text_of(*answers[i]), text);
    ASSERT_TRUE(answers[i + 1]);
    std::string envelope = text_of(*answers[i + 1]);
    // The envelope is an 18-character prefix plus base64 of the text with 28 more bytes. For the
    // text a, 29 bytes give (29 + 2) / 3 = 10 groups, which is 40 characters and 58 in all.
    EXPECT_EQ(envelope.size(), 18 + 4 * ((text.size() + 28 + 2) / 3));
    EXPECT_EQ(decryptPvsData(envelope, key), text);
    // Opening with the other key returns kDecryptionErrorMarker rather than throwing.
    EXPECT_EQ(decryptPvsData(envelope, key == kKeys[0] ? kKeys[1] : kKeys[0]), kDecryptionErrorMarker);
  }
}

TEST(WebCryptoInterop, FileEnvelopesBothWays) {
  // The files are empty, a single zero byte, a short header, and 3 MiB of seeded random bytes.
  const std::vector<Bytes> files = {{}, {0}, bytes_of("%PDF-1.7\n"), random_bytes(3 << 20, 7)};
  std::vector<Request> requests;
  for (const auto& key : kKeys)
    for (const auto& file : files) {
      requests.push_back({"open-file", key, encryptPvsFile(file, key)});
      requests.push_back({"seal-file", key, file});
    }
  auto answers = webcrypto(requests);
  for (std::size_t i = 0; i < requests.size(); i += 2) {
    const std::string& key = requests[i].key;
    const Bytes& file = requests[i + 1].data;
    ASSERT_TRUE(answers[i]) << "WebCrypto could not open the bridge's file envelope of " << file.size() << " bytes";
    EXPECT_EQ(*answers[i], file);
    ASSERT_TRUE(answers[i + 1]);
    // File envelopes are raw bytes, 44 longer than the input, so even the empty file gives 44
    // bytes.
    EXPECT_EQ(answers[i + 1]->size(), file.size() + 44);
    EXPECT_EQ(decryptPvsFile(*answers[i + 1], key), file);
  }
}

TEST(WebCryptoInterop, ForeignKeysAndDamageAreRefusedOnBothSides) {
  Bytes damaged = bytes_of(encryptPvsData("Befund", kKeys[0]));
  // Index 30 lies past the 18-character prefix, inside the base64 body, and swapping A and B
  // changes one digit there.
  damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
  auto answers = webcrypto({{"open-text", kKeys[1], bytes_of(encryptPvsData("Befund", kKeys[0]))},
                            {"open-text", kKeys[0], damaged},
                            {"open-file", kKeys[1], encryptPvsFile(bytes_of("PDF"), kKeys[0])}});
  // A wrong key, a changed digit and a file envelope under the other key must each be refused by
  // WebCrypto.
  for (const auto& a : answers) EXPECT_FALSE(a);
}

TEST(WebCryptoInterop, OpenedBytesAreReadAsUtf8ExactlyLikeTextDecoder) {
  // Plain bytes that are not all well-formed UTF-8, sealed by WebCrypto: the bridge's reading
  // must match TextDecoder's (byte-order mark dropped, each maximal subpart one U+FFFD).
  std::vector<Bytes> samples = {
      bytes_of("\xEF\xBB\xBF\xEF\xBB\xBF" "double BOM"), bytes_of("\xC3("), bytes_of("\xE2\x82"),
      bytes_of("\xF0\x9F\x98"), bytes_of("\xED\xA0\x80\xED\xBF\xBF"), bytes_of("\xF4\x90\x80\x80"),
      bytes_of("\xC0\xAF\xC1\xBF"), bytes_of("\xE0\x80\x80\xE0\xA0"), bytes_of("\xF5\xFF\xFE\x80"),
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    Bytes b(1 + rng() % 24);
    // Two in three bytes fall between 0x80 and 0xFF, so most samples hold ill-formed UTF-8.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 3 ? 0x80 + rng() % 0x80 : rng() % 0x80);
    samples.push_back(b);
  }
  std::vector<Request> requests;
  // Each sample is sealed by WebCrypto and also decoded by TextDecoder, so the bridge's opening of
  // the first can be compared with the second.
  for (const auto& s : samples) {
    requests.push_back({"seal-text", kKeys[0], s});
    requests.push_back({"decode-utf8", "", s});
  }
  auto answers = webcrypto(requests);
  for (std::size_t i = 0; i < requests.size(); i += 2) {
    ASSERT_TRUE(answers[i] && answers[i + 1]);
    EXPECT_EQ(decryptPvsData(text_of(*answers[i]), kKeys[0]), text_of(*answers[i + 1]))
        << "bytes " << base64Encode(requests[i].data);
  }
}

}  // namespace
}  // namespace vx::core
