// Opening envelopes. Any bytes offered as a text or file envelope are opened exactly as an
// independent reading (atob's Base64, OpenSSL's AES-256-GCM, TextDecoder's UTF-8) opens them:
// nothing crashes, nothing that does not authenticate is ever returned as plain text, and a
// good envelope is never refused. Sealed envelopes of a fuzz-chosen text under a fixed key,
// then tampered with (bytes flipped, cut short), open to the original text only while the bytes
// they carry are unchanged, and to the error marker otherwise.
//
// Input: one byte choosing the mode; modes 0 and 1 take the rest as a text or file envelope;
// modes 2 and 3 take a two-byte length and that many bytes of clear text, then edits of three
// bytes each (a two-byte position, a byte to XOR there; XOR 0 cuts the envelope at the position).
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/crypto/pvs_envelope.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/reference_base64.h"
#include "tests/fuzz/unicode_oracle.h"

namespace {

namespace fz = vx::fuzz;
using vx::core::kDecryptionErrorMarker;

constexpr std::string_view kPracticeKey = "fuzz-practice-key-0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// IV | ciphertext | tag opened with OpenSSL directly; nothing when it does not authenticate.
std::optional<std::string> reference_open(std::string_view sealed) {
  if (sealed.size() < vx::core::kEnvelopeIvSize + vx::core::kEnvelopeTagSize) return std::nullopt;
  unsigned char key[32];
  unsigned int key_len = 0;
  EVP_Digest(kPracticeKey.data(), kPracticeKey.size(), key, &key_len, EVP_sha256(), nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t n = sealed.size() - vx::core::kEnvelopeIvSize - vx::core::kEnvelopeTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string clear(n + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  int len = 0, tail = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, bytes) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, bytes + vx::core::kEnvelopeIvSize, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, vx::core::kEnvelopeTagSize,
                          const_cast<unsigned char*>(bytes + vx::core::kEnvelopeIvSize + n)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
  if (!ok) return std::nullopt;
  clear.resize(static_cast<std::size_t>(len + tail));
  return clear;
}

// The bytes a text envelope carries: nothing when it is not one or its Base64 does not read.
std::optional<std::string> carried_bytes(std::string_view envelope) {
  if (!envelope.starts_with(vx::core::kTextEnvelopePrefix)) return std::nullopt;
  auto bytes = fz::reference_base64_decode(envelope.substr(vx::core::kTextEnvelopePrefix.size()));
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// What opening a text envelope must give.
std::string expected_text(std::string_view envelope) {
  if (!envelope.starts_with(vx::core::kTextEnvelopePrefix)) return std::string(envelope);  // not an envelope
  std::optional<std::string> sealed = carried_bytes(envelope);
  std::optional<std::string> clear = sealed ? reference_open(*sealed) : std::nullopt;
  if (!clear) return std::string(kDecryptionErrorMarker);
  std::string_view text = *clear;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return fz::lossy_utf8(text);
}

std::optional<std::string> expected_file(std::string_view envelope) {
  if (!envelope.starts_with(vx::core::kFileEnvelopePrefix)) return std::nullopt;
  return reference_open(envelope.substr(vx::core::kFileEnvelopePrefix.size()));
}

std::optional<std::string> open_file(std::string_view envelope) {
  auto file = vx::core::decryptPvsFile(
      std::span(reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size()), kPracticeKey);
  if (!file) return std::nullopt;
  return std::string(file->begin(), file->end());
}

std::string tampered(std::string envelope, fz::FuzzInput& edits) {
  while (!edits.empty() && !envelope.empty()) {
    const std::size_t at = edits.u16() % envelope.size();
    const std::uint8_t flip = edits.byte();
    if (flip == 0) {
      envelope.resize(at);
    } else {
      envelope[at] = static_cast<char>(envelope[at] ^ flip);
    }
  }
  return envelope;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fz::FuzzInput input(data, size);
  switch (input.byte() % 4) {
    case 0: {
      const std::string_view envelope = input.rest();
      FUZZ_CHECK(vx::core::decryptPvsData(envelope, kPracticeKey) == expected_text(envelope), "opening a text");
      break;
    }
    case 1: {
      const std::string_view envelope = input.rest();
      FUZZ_CHECK(open_file(envelope) == expected_file(envelope), "opening a file");
      break;
    }
    case 2: {
      const std::string_view clear = input.sized_bytes();
      const std::string sealed = vx::core::encryptPvsData(clear, kPracticeKey);
      const std::string envelope = tampered(sealed, input);
      const std::string opened = vx::core::decryptPvsData(envelope, kPracticeKey);
      FUZZ_CHECK(opened == expected_text(envelope), "opening a tampered text");
      if (envelope.starts_with(vx::core::kTextEnvelopePrefix)) {
        // Only the very bytes that were sealed open; any other content is refused.
        if (carried_bytes(envelope) == carried_bytes(sealed)) {
          std::string_view text = clear;
          if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
          FUZZ_CHECK(opened == fz::lossy_utf8(text), "an untouched envelope opens to its text");
        } else {
          FUZZ_CHECK(opened == kDecryptionErrorMarker, "a tampered envelope never opens");
        }
      }
      break;
    }
    case 3: {
      const std::string_view clear = input.sized_bytes();
      const auto sealed = vx::core::encryptPvsFile(
          std::span(reinterpret_cast<const std::uint8_t*>(clear.data()), clear.size()), kPracticeKey);
      const std::string original(sealed.begin(), sealed.end());
      const std::string envelope = tampered(original, input);
      const std::optional<std::string> opened = open_file(envelope);
      if (envelope == original) {
        FUZZ_CHECK(opened == std::string(clear), "an untouched file envelope opens to its file");
      } else {
        FUZZ_CHECK(!opened, "a tampered file envelope never opens");
      }
      break;
    }
  }
  return 0;
}
