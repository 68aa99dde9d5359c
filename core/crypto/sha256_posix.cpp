#include "core/crypto/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace vx::core {

namespace {

// Fetched once: looking the digest up again on every call costs more than hashing a key text.
const EVP_MD* sha256Method() {
  static EVP_MD* digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (digest == nullptr) throw std::runtime_error("SHA-256 is not available");
  return digest;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, sha256Method(), nullptr) != 1 ||
      len != digest.size()) {
    ERR_clear_error();
    throw std::runtime_error("SHA-256");
  }
  return digest;
}

}  // namespace vx::core
