#pragma once

#include <cstddef>
#include <string>

namespace vx::core {

// Overwrites [data, data + size) with zeros in a way the compiler cannot drop as a dead store.
void wipeSecret(void* data, std::size_t size);
inline void wipeSecret(std::string& secret) { wipeSecret(secret.data(), secret.size()); }

// Asks the system to keep the pages under [data, data + size) in memory, out of the swap file
// (mlock on Linux, VirtualLock on Windows). Best effort: false when the system declines (a limit
// on locked memory, no privilege), which is no error — the secret is still used and wiped.
// Locks do not nest: unlocking a page unlocks it for every secret on it.
bool lockSecretPages(const void* data, std::size_t size);
void unlockSecretPages(const void* data, std::size_t size);

}  // namespace vx::core
