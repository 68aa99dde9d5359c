/*
 * Makes and checks UUID text. randomUuidV4 draws 16 system-random bytes, sets the version and
 * variant bits, and writes the bytes as hex with dashes. isUuidText checks only the 36-character
 * shape.
 */
#include "core/runtime/uuid.h"

#include "core/crypto/system_random.h"

#include <array>
#include <cctype>

namespace vx::core {

std::string randomUuidV4() {
  std::array<unsigned char, 16> b{};
  fillSystemRandom(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, which are the
    // positions isUuidText checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[b[i] >> 4];
    id += kHex[b[i] & 0x0f];
  }
  return id;
}

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace vx::core
