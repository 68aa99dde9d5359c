#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::core {

// The one UTF-8 repair of the bridge (host and core): bytes read as UTF-8 the way the WHATWG
// decoder reads them, every ill-formed sequence (each maximal subpart) becoming U+FFFD. The
// result is valid UTF-8; a byte-order mark is kept as the character it is.
std::string repairUtf8(std::string_view bytes);

// Bytes read as UTF-8 text the way web pages decode them (`TextDecoder`): a leading byte-order
// mark is dropped, then the text is repaired as by repairUtf8.
std::string decodeUtf8Text(std::string bytes);

// Length of the longest well-formed UTF-8 prefix of `bytes`.
std::size_t wellFormedUtf8Prefix(std::string_view bytes);

inline bool isWellFormedUtf8(std::string_view bytes) { return wellFormedUtf8Prefix(bytes) == bytes.size(); }

// True when none of the n bytes has the top bit set: plain ASCII, UTF-8 as it stands.
bool isAscii(const std::uint8_t* bytes, std::size_t n);

}  // namespace vx::core
