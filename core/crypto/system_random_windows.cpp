/*
 * Fills a buffer from the system-preferred generator through BCryptGenRandom, in slices.
 */
#include "core/crypto/system_random.h"

#include <windows.h>
// After windows.h, which bcrypt.h needs.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vx::core {

void fillSystemRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // The count is a ULONG, so each call takes at most ULONG_MAX bytes; an empty span makes no
    // call.
    const std::size_t n = std::min<std::size_t>(out.size(), ULONG_MAX);
    // With BCRYPT_USE_SYSTEM_PREFERRED_RNG the algorithm handle must be null.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw std::runtime_error("no random bytes from the system");
    out = out.subspan(n);
  }
}

}  // namespace vx::core
