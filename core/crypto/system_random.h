#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vx::core {

// Fills `out` with bytes from the system's cryptographically secure generator (OpenSSL's
// RAND_bytes on Linux, BCryptGenRandom on Windows). Throws std::runtime_error when the generator
// gives none, which leaves `out` unusable.
void fillSystemRandom(std::span<std::uint8_t> out);

}  // namespace vx::core
