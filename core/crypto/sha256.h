#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vx::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes` (OpenSSL on Linux, BCrypt on Windows). Throws std::runtime_error
// when the system's hash fails.
Sha256Digest sha256(std::string_view bytes);

}  // namespace vx::core
