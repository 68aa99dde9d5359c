#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vx::core {

// Bytes read as UTF-8 text the way web pages decode them: a leading byte-order mark is
// dropped and every ill-formed sequence (each maximal subpart) becomes U+FFFD. The result is
// valid UTF-8.
std::string decodeUtf8Text(std::string bytes);

// True when none of the n bytes has the top bit set: plain ASCII, UTF-8 as it stands.
bool isAscii(const std::uint8_t* bytes, std::size_t n);

}  // namespace vx::core
