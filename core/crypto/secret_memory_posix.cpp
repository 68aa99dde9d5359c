/*
 * Wipes secrets with OpenSSL's cleanse and pins their pages with mlock and munlock.
 */
#include "core/crypto/secret_memory.h"

#include <openssl/crypto.h>
#include <sys/mman.h>

namespace vx::core {

void wipeSecret(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

// An empty range counts as locked, with no system call.
bool lockSecretPages(const void* data, std::size_t size) { return size == 0 || mlock(data, size) == 0; }

void unlockSecretPages(const void* data, std::size_t size) {
  if (size != 0) munlock(data, size);
}

}  // namespace vx::core
