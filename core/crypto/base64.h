#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core {

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// The same, written to `out`, which has room for 4 * ceil(n / 3) characters; returns the end.
char* base64EncodeTo(std::span<const std::uint8_t> bytes, char* out);

// The lenient reading web pages use (forgiving-base64): ASCII white space is ignored, padding
// is optional but only at the end, and any other character outside the alphabet makes the
// whole text unreadable (nothing is returned).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace vx::core
