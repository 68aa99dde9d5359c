/*
 * Wipes and pins secret memory with the Windows memory calls.
 */
#include "core/crypto/secret_memory.h"

#include <windows.h>

namespace vx::core {

void wipeSecret(void* data, std::size_t size) { SecureZeroMemory(data, size); }

bool lockSecretPages(const void* data, std::size_t size) {
  // Size zero succeeds without a call; the cast suits VirtualLock's non-const parameter.
  return size == 0 || VirtualLock(const_cast<void*>(data), size) != 0;
}

void unlockSecretPages(const void* data, std::size_t size) {
  if (size != 0) VirtualUnlock(const_cast<void*>(data), size);
}

}  // namespace vx::core
