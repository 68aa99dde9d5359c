#include "core/crypto/aes_gcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vx::core {

namespace {

[[noreturn]] void failWithOpenssl(const char* step) {
  std::string reason = step;
  if (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    reason += ": ";
    reason += buf;
  }
  ERR_clear_error();
  throw std::runtime_error(reason);
}

// The cipher is fetched once; every operation gets a context of its own.
const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) failWithOpenssl("AES-256-GCM is not available");
  return cipher;
}

// The context is OpenSSL's own, with no state of ours beside it: AesGcm::Context stays
// incomplete and only names it.
EVP_CIPHER_CTX* evp(void* context) { return static_cast<EVP_CIPHER_CTX*>(context); }

}  // namespace

AesGcm::AesGcm(Mode mode, const std::uint8_t* key, const std::uint8_t* iv)
    : context_(reinterpret_cast<Context*>(EVP_CIPHER_CTX_new())) {
  if (context_ == nullptr) failWithOpenssl("EVP_CIPHER_CTX_new");
  if (EVP_CipherInit_ex2(evp(context_), aes_256_gcm(), key, iv, mode == Mode::seal ? 1 : 0, nullptr) != 1) {
    EVP_CIPHER_CTX_free(evp(context_));
    failWithOpenssl("EVP_CipherInit_ex2");
  }
}

// EVP_CIPHER_CTX_free wipes the key schedule.
AesGcm::~AesGcm() { EVP_CIPHER_CTX_free(evp(context_)); }

void AesGcm::update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  // EVP takes int lengths: larger inputs go through in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (std::size_t done = 0; done < n;) {
    int len = 0, slice = static_cast<int>(std::min(kSlice, n - done));
    if (EVP_CipherUpdate(evp(context_), out + done, &len, in + done, slice) != 1) failWithOpenssl("EVP_CipherUpdate");
    done += static_cast<std::size_t>(len);
  }
}

void AesGcm::finishSeal(std::uint8_t* tag) {
  int len = 0;
  if (EVP_EncryptFinal_ex(evp(context_), tag, &len) != 1) failWithOpenssl("EVP_EncryptFinal_ex");
  if (EVP_CIPHER_CTX_ctrl(evp(context_), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize), tag) != 1)
    failWithOpenssl("EVP_CTRL_GCM_GET_TAG");
}

bool AesGcm::finishOpen(const std::uint8_t* tag) {
  if (EVP_CIPHER_CTX_ctrl(evp(context_), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                          const_cast<std::uint8_t*>(tag)) != 1)
    failWithOpenssl("EVP_CTRL_GCM_SET_TAG");
  int len = 0;
  std::uint8_t none[16];
  if (EVP_DecryptFinal_ex(evp(context_), none, &len) != 1) {
    ERR_clear_error();
    return false;
  }
  return true;
}

// OpenSSL takes a whole text as fast as it takes pieces: one way for both.
void sealAesGcm(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
                std::uint8_t* out, std::uint8_t* tag) {
  AesGcm gcm(AesGcm::Mode::seal, key, iv);
  gcm.update(in, n, out);
  gcm.finishSeal(tag);
}

bool openAesGcm(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
                std::uint8_t* out, const std::uint8_t* tag) {
  AesGcm gcm(AesGcm::Mode::open, key, iv);
  gcm.update(in, n, out);
  return gcm.finishOpen(tag);
}

}  // namespace vx::core
