// The Base64 of the envelopes held against a plain reference (reference_base64.h): encoding any
// bytes gives the RFC 4648 text, and reading any text gives exactly what atob's forgiving reading
// gives, or nothing where atob fails.
#include <cstdint>
#include <span>
#include <string>

#include "core/crypto/base64.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/reference_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string encoded = vx::core::base64Encode(std::span(data, size));
  FUZZ_CHECK(encoded == vx::fuzz::reference_base64_encode(input), "encoding");
  const auto decoded = vx::core::base64Decode(encoded);
  FUZZ_CHECK(decoded && std::string(decoded->begin(), decoded->end()) == input, "decode(encode(x)) == x");
  FUZZ_CHECK(vx::core::base64Decode(input) == vx::fuzz::reference_base64_decode(input), "forgiving reading");
  return 0;
}
