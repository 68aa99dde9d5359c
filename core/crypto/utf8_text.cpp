#include "core/crypto/utf8_text.h"

#include "core/crypto/utf8_step.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vx::core {

namespace {

// Index of the first byte that is not part of a well-formed prefix; `size` when all is well.
std::size_t well_formed_prefix(const std::uint8_t* s, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII is by far the most common text: skip it eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // Two-byte characters (the umlauts and ß of German text) take a short way past the general
    // reader.
    if (s[i] >= 0xC2 && s[i] <= 0xDF && i + 1 < size && (s[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    std::size_t at = i;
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

#if defined(__x86_64__) && defined(__GNUC__)
// Opened envelopes are checked a step at a time while still in the cache: whole cache lines,
// two per instruction into two accumulators, keep this far below the cost of the cipher.
__attribute__((target("avx512f,avx512bw"))) bool is_ascii_avx512(const std::uint8_t* bytes, std::size_t n) {
  __m512i acc = _mm512_setzero_si512(), other = _mm512_setzero_si512();
  std::size_t i = 0;
  constexpr int kOrOfThree = 0xFE;
  for (; i + 256 <= n; i += 256) {
    acc = _mm512_ternarylogic_epi32(acc, _mm512_loadu_si512(bytes + i), _mm512_loadu_si512(bytes + i + 64), kOrOfThree);
    other = _mm512_ternarylogic_epi32(other, _mm512_loadu_si512(bytes + i + 128), _mm512_loadu_si512(bytes + i + 192),
                                      kOrOfThree);
  }
  acc = _mm512_or_si512(acc, other);
  for (; i + 64 <= n; i += 64) acc = _mm512_or_si512(acc, _mm512_loadu_si512(bytes + i));
  if (i < n) acc = _mm512_or_si512(acc, _mm512_maskz_loadu_epi8(~0ULL >> (64 - (n - i)), bytes + i));
  return _mm512_movepi8_mask(acc) == 0;
}

bool cpu_has_avx512bw() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#endif

}  // namespace

bool isAscii(const std::uint8_t* bytes, std::size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx512 = cpu_has_avx512bw();
  if (avx512) return is_ascii_avx512(bytes, n);
#endif
  std::uint64_t all = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    all |= word;
  }
  for (; i < n; ++i) all |= bytes[i];
  return (all & 0x8080808080808080ULL) == 0;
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
