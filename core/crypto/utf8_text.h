#pragma once

#include <string>

namespace vx::core {

// Bytes read as UTF-8 text the way web pages decode them: a leading byte-order mark is
// dropped and every ill-formed sequence (each maximal subpart) becomes U+FFFD. The result is
// valid UTF-8.
std::string decodeUtf8Text(std::string bytes);

}  // namespace vx::core
