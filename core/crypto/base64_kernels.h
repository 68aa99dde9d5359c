#pragma once

// The inner loops of Base64, on whole groups only: padding, white space and lengths that are
// not a multiple of the group size are the callers' business (base64.cpp, pvs_envelope.cpp).
// Envelopes carry megabytes of Base64, so the loops come in a portable form and, where the
// processor has AVX-512 VBMI, a vector form picked once at run time.

#include <cstddef>
#include <cstdint>

namespace vx::core::base64_kernels {

enum class Kernel { portable, avx512vbmi };

// The fastest kernel this processor runs.
Kernel best();
// Whether this processor runs `kernel` (the portable one always).
bool available(Kernel kernel);

// Writes n / 3 * 4 characters for n bytes; n must be a multiple of 3.
void encodeGroups(const std::uint8_t* in, std::size_t n, char* out, Kernel kernel = best());

// Reads n characters (n a multiple of 4, no padding) into n / 4 * 3 bytes. False when any
// character is outside the standard alphabet; `out` then holds unspecified bytes.
bool decodeGroups(const char* in, std::size_t n, std::uint8_t* out, Kernel kernel = best());

}  // namespace vx::core::base64_kernels
