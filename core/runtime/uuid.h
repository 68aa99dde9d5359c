#pragma once

#include <string>
#include <string_view>

namespace vx::core {

// A random version-4 UUID in lowercase hexadecimal, 8-4-4-4-12 (the thirteenth digit is 4, the
// seventeenth one of 8, 9, a, b). Drawn from the system's secure generator
// (fillSystemRandom).
std::string randomUuidV4();

// True for 8, 4, 4, 4 and 12 hexadecimal digits (either case) joined by "-", whatever the
// version and variant digits say.
bool isUuidText(std::string_view text);

}  // namespace vx::core
