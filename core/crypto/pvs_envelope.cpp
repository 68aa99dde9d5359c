#include "core/crypto/pvs_envelope.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "core/crypto/base64.h"
#include "core/crypto/fresh_buffer.h"
#include "core/crypto/utf8_text.h"
#include "core/runtime/diagnostics.h"

namespace vx::core {

namespace {

// The reason a step failed, for the diagnostic output only.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_with_openssl(const char* step) {
  std::string reason = step;
  if (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    reason += ": ";
    reason += buf;
  }
  ERR_clear_error();
  throw Failure(reason);
}

// The cipher is fetched once; every operation gets a context of its own.
const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) fail_with_openssl("AES-256-GCM is not available");
  return cipher;
}

// The derived key never outlives the operation that needs it.
struct ScopedKey {
  explicit ScopedKey(std::string_view practice_key) : bytes(derivePvsCryptoKey(practice_key)) {}
  ~ScopedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  PvsCipherKey bytes;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void random_iv(std::uint8_t* iv) {
  if (RAND_bytes(iv, static_cast<int>(kEnvelopeIvSize)) != 1) fail_with_openssl("RAND_bytes");
}

// A context for sealing (`encrypt`) or opening with the key derived from `practice_key`, after
// which `n` bytes of `in` have gone through it into `out`.
CipherContext run_cipher(bool encrypt, std::string_view practice_key, const std::uint8_t* iv, const std::uint8_t* in,
                         std::size_t n, std::uint8_t* out) {
  ScopedKey key(practice_key);
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) fail_with_openssl("EVP_CIPHER_CTX_new");
  if (EVP_CipherInit_ex2(ctx.get(), aes_256_gcm(), key.bytes.data(), iv, encrypt ? 1 : 0, nullptr) != 1)
    fail_with_openssl("EVP_CipherInit_ex2");
  // EVP takes int lengths: larger inputs go through in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (std::size_t done = 0; done < n;) {
    int len = 0, slice = static_cast<int>(std::min(kSlice, n - done));
    if (EVP_CipherUpdate(ctx.get(), out + done, &len, in + done, slice) != 1) fail_with_openssl("EVP_CipherUpdate");
    done += static_cast<std::size_t>(len);
  }
  return ctx;
}

// Writes n bytes of ciphertext and then the tag to `out` (n + 16 bytes).
void seal(std::string_view practice_key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
          std::uint8_t* out) {
  CipherContext ctx = run_cipher(true, practice_key, iv, in, n, out);
  int len = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out + n, &len) != 1) fail_with_openssl("EVP_EncryptFinal_ex");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kEnvelopeTagSize), out + n) != 1)
    fail_with_openssl("EVP_CTRL_GCM_GET_TAG");
}

// Opens IV | ciphertext | tag into `out` (as long as the ciphertext).
void open(std::string_view practice_key, std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kEnvelopeIvSize) throw Failure("Malformed PVS ciphertext length.");
  if (sealed.size() < kEnvelopeIvSize + kEnvelopeTagSize) throw Failure("The envelope is shorter than its tag.");
  const std::uint8_t* iv = sealed.data();
  const std::uint8_t* in = iv + kEnvelopeIvSize;
  std::size_t n = sealed.size() - kEnvelopeIvSize - kEnvelopeTagSize;
  CipherContext ctx = run_cipher(false, practice_key, iv, in, n, out);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kEnvelopeTagSize),
                          const_cast<std::uint8_t*>(in + n)) != 1)
    fail_with_openssl("EVP_CTRL_GCM_SET_TAG");
  int len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + n, &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(out, n);  // nothing unauthenticated leaves this function
    throw Failure("The authentication tag does not match (another key, or a damaged envelope).");
  }
}

}  // namespace

PvsCipherKey derivePvsCryptoKey(std::string_view practiceKey) {
  PvsCipherKey key{};
  unsigned int len = 0;
  if (EVP_Digest(practiceKey.data(), practiceKey.size(), key.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != key.size())
    fail_with_openssl("SHA-256");
  return key;
}

std::string encryptPvsData(std::string_view clearText, std::string_view practiceKey) {
  if (clearText.empty()) return {};
  try {
    std::vector<std::uint8_t> sealed;
    reserveFreshBuffer(sealed, kEnvelopeIvSize + clearText.size() + kEnvelopeTagSize);
    sealed.resize(kEnvelopeIvSize + clearText.size() + kEnvelopeTagSize);
    random_iv(sealed.data());
    seal(practiceKey, sealed.data(), reinterpret_cast<const std::uint8_t*>(clearText.data()), clearText.size(),
         sealed.data() + kEnvelopeIvSize);
    std::string envelope;
    reserveFreshBuffer(envelope, kTextEnvelopePrefix.size() + 4 * ((sealed.size() + 2) / 3));
    envelope.append(kTextEnvelopePrefix);
    base64EncodeAppend(sealed, envelope);
    return envelope;
  } catch (const std::exception& e) {
    diagnostic(std::string("PVS Encryption Failure: ") + e.what());
    throw PvsCryptoError(kEncryptFailureText);
  }
}

std::string decryptPvsData(std::optional<std::string_view> cipherText, std::string_view practiceKey) {
  if (!cipherText) return {};
  if (!cipherText->starts_with(kTextEnvelopePrefix)) return std::string(*cipherText);
  try {
    auto sealed = base64Decode(cipherText->substr(kTextEnvelopePrefix.size()));
    if (!sealed) throw Failure("The envelope is not Base64.");
    std::size_t n = sealed->size() >= kEnvelopeIvSize + kEnvelopeTagSize
                        ? sealed->size() - kEnvelopeIvSize - kEnvelopeTagSize
                        : 0;
    std::string plain;
    reserveFreshBuffer(plain, n);
    plain.resize(n);
    open(practiceKey, *sealed, reinterpret_cast<std::uint8_t*>(plain.data()));
    return decodeUtf8Text(std::move(plain));
  } catch (const std::exception& e) {
    diagnostic(std::string("PVS Decryption Failure: ") + e.what());
    return std::string(kDecryptionErrorMarker);
  }
}

std::vector<std::uint8_t> encryptPvsFile(std::span<const std::uint8_t> file, std::string_view practiceKey) {
  try {
    std::vector<std::uint8_t> envelope;
    reserveFreshBuffer(envelope, kFileEnvelopePrefix.size() + kEnvelopeIvSize + file.size() + kEnvelopeTagSize);
    envelope.resize(kFileEnvelopePrefix.size() + kEnvelopeIvSize + file.size() + kEnvelopeTagSize);
    std::copy(kFileEnvelopePrefix.begin(), kFileEnvelopePrefix.end(), envelope.begin());
    std::uint8_t* iv = envelope.data() + kFileEnvelopePrefix.size();
    random_iv(iv);
    seal(practiceKey, iv, file.data(), file.size(), iv + kEnvelopeIvSize);
    return envelope;
  } catch (const std::exception& e) {
    diagnostic(std::string("PVS File Encryption Failure: ") + e.what());
    throw PvsCryptoError(kFileEncryptFailureText);
  }
}

std::optional<std::vector<std::uint8_t>> decryptPvsFile(std::span<const std::uint8_t> envelope,
                                                        std::string_view practiceKey) {
  try {
    if (envelope.size() < kFileEnvelopePrefix.size() ||
        !std::equal(kFileEnvelopePrefix.begin(), kFileEnvelopePrefix.end(), envelope.begin()))
      throw Failure("The file envelope does not start with PVS_FILE_SECURE:.");
    auto sealed = envelope.subspan(kFileEnvelopePrefix.size());
    std::size_t n = sealed.size() >= kEnvelopeIvSize + kEnvelopeTagSize
                        ? sealed.size() - kEnvelopeIvSize - kEnvelopeTagSize
                        : 0;
    std::vector<std::uint8_t> plain;
    reserveFreshBuffer(plain, n);
    plain.resize(n);
    open(practiceKey, sealed, plain.data());
    return plain;
  } catch (const std::exception& e) {
    diagnostic(std::string("PVS File Decryption Failure: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace vx::core
