#include "core/crypto/utf8_text.h"

#include "core/crypto/utf8_step.h"

#include <cstdint>
#include <cstring>

namespace vx::core {

namespace {

// Index of the first byte that is not part of a well-formed prefix; `size` when all is well.
std::size_t well_formed_prefix(const std::uint8_t* s, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const std::size_t at = i;
    if (nextUtf8(s, i, size) == kIllFormedUtf8) return at;
  }
  return size;
}

// `text` with its first `good` bytes known to be well-formed: each maximal ill-formed subpart
// after them becomes U+FFFD (three bytes at most for every byte read).
std::string repaired(std::string_view text, std::size_t good) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::string out;
  out.resize(good + 3 * (size - good));
  std::memcpy(out.data(), s, good);
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t n = good, i = good;
  while (i < size) {
    if (s[i] < 0x80) {
      o[n++] = s[i++];
      continue;
    }
    char32_t c = nextUtf8(s, i, size);
    n += putUtf8(c == kIllFormedUtf8 ? U'\uFFFD' : c, o + n);
  }
  out.resize(n);
  return out;
}

}  // namespace

bool isAscii(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t all = 0;
  for (std::size_t i = 0; i < n; ++i) all |= bytes[i];
  return all < 0x80;
}

std::size_t wellFormedUtf8Prefix(std::string_view bytes) {
  return well_formed_prefix(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string repairUtf8(std::string_view bytes) {
  std::size_t good = wellFormedUtf8Prefix(bytes);
  if (good == bytes.size()) return std::string(bytes);
  return repaired(bytes, good);
}

std::string decodeUtf8Text(std::string bytes) {
  std::size_t start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::string_view text = std::string_view(bytes).substr(start);
  std::size_t good = wellFormedUtf8Prefix(text);
  if (good == text.size()) {
    bytes.erase(0, start);
    return bytes;
  }
  return repaired(text, good);
}

}  // namespace vx::core
