/*
 * Fills a buffer with OpenSSL's RAND_bytes in slices.
 */
#include "core/crypto/system_random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vx::core {

void fillSystemRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so each call takes at most INT_MAX bytes; an empty span
    // makes no call.
    const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes from the system");
    out = out.subspan(n);
  }
}

}  // namespace vx::core
