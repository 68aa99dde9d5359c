#pragma once

// The inner loops of Base64, on whole groups only: padding, white space and lengths that are
// not a multiple of the group size are the callers' business (base64.cpp, pvs_envelope.cpp).

#include <cstddef>
#include <cstdint>

namespace vx::core::base64_kernels {

// Writes n / 3 * 4 characters for n bytes; n must be a multiple of 3.
void encodeGroups(const std::uint8_t* in, std::size_t n, char* out);

// Reads n characters (n a multiple of 4, no padding) into n / 4 * 3 bytes. False when any
// character is outside the standard alphabet; `out` then holds unspecified bytes.
bool decodeGroups(const char* in, std::size_t n, std::uint8_t* out);

}  // namespace vx::core::base64_kernels
