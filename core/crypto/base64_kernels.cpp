

#include "core/crypto/base64_kernels.h"

#include <array>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VX_BASE64_AVX512VBMI 1
#endif

namespace vx::core::base64_kernels {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks a character outside the alphabet; every valid value fits in the low six bits.
constexpr std::uint8_t kInvalid = 0x80;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

// Two characters per 12 bits: one lookup per half of a 3-byte group.
constexpr std::array<char, 2 * 4096> make_pair_table() {
  std::array<char, 2 * 4096> table{};
  for (std::size_t v = 0; v < 4096; ++v) {
    table[2 * v] = kAlphabet[v >> 6];
    table[2 * v + 1] = kAlphabet[v & 63];
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

void encode_portable(const std::uint8_t* in, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; i += 3, out += 4) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(out, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (v & 0xFFF)], 2);
  }
}

bool decode_portable(const char* in, std::size_t n, std::uint8_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < n; i += 4, out += 3) {
    std::uint32_t a = kDecode[s[i]], b = kDecode[s[i + 1]], c = kDecode[s[i + 2]], d = kDecode[s[i + 3]];
    bad |= a | b | c | d;
    std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
  }
  return (bad & kInvalid) == 0;
}

#ifdef VX_BASE64_AVX512VBMI

// GCC 12 reports the intrinsics' deliberately undefined start values as uninitialised (clang,
// which builds the fuzz targets, has no such warning).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Each 32-bit lane k of a 48-byte block gets bytes 3k+1, 3k, 3k+2, 3k+1: the group's first two
// bytes as a big-endian 16-bit word in the low half, its last two in the high half, so that a
// single multishift can pick all four 6-bit fields out of it.
constexpr std::array<std::uint8_t, 64> make_spread() {
  std::array<std::uint8_t, 64> order{};
  for (std::size_t k = 0; k < 16; ++k) {
    order[4 * k] = static_cast<std::uint8_t>(3 * k + 1);
    order[4 * k + 1] = static_cast<std::uint8_t>(3 * k);
    order[4 * k + 2] = static_cast<std::uint8_t>(3 * k + 2);
    order[4 * k + 3] = static_cast<std::uint8_t>(3 * k + 1);
  }
  return order;
}
alignas(64) constexpr auto kSpread = make_spread();
// Bit offsets of the four fields in a spread lane (10, 4, 22, 16), for both lanes of a qword.
constexpr long long kFieldShifts = 0x3036242a1016040a;

// After the multiply-adds every lane holds its three bytes little-endian in its low 24 bits:
// output byte 3k + r is lane k's byte 2 - r.
constexpr std::array<std::uint8_t, 64> make_pack() {
  std::array<std::uint8_t, 64> order{};
  for (std::size_t j = 0; j < 48; ++j) order[j] = static_cast<std::uint8_t>(4 * (j / 3) + 2 - j % 3);
  return order;
}
alignas(64) constexpr auto kPack = make_pack();
alignas(64) constexpr auto kDecodeAscii = [] {
  std::array<std::uint8_t, 128> table{};
  for (std::size_t i = 0; i < 128; ++i) table[i] = kDecode[i];
  return table;
}();

constexpr __mmask64 kLow48 = 0x0000FFFFFFFFFFFFull;

#define VX_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

VX_AVX512VBMI inline void encode_block(__m512i block, __m512i spread, __m512i shifts, __m512i alphabet, char* out) {
  __m512i fields = _mm512_multishift_epi64_epi8(shifts, _mm512_permutexvar_epi8(spread, block));
  _mm512_storeu_si512(out, _mm512_permutexvar_epi8(fields, alphabet));
}

VX_AVX512VBMI void encode_avx512vbmi(const std::uint8_t* in, std::size_t n, char* out) {
  const __m512i spread = _mm512_load_si512(kSpread.data());
  const __m512i shifts = _mm512_set1_epi64(kFieldShifts);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet.data());
  std::size_t i = 0;
  // A full 64-byte load while it stays inside the input, a masked one for the last block.
  for (; i + 64 <= n; i += 48, out += 64) encode_block(_mm512_loadu_si512(in + i), spread, shifts, alphabet, out);
  for (; i + 48 <= n; i += 48, out += 64)
    encode_block(_mm512_maskz_loadu_epi8(kLow48, in + i), spread, shifts, alphabet, out);
  encode_portable(in + i, n - i, out);
}

struct DecodeConstants {
  __m512i table_low, table_high, join_pairs, join_halves, pack;
};

// 64 characters into 48 bytes (in the low 48 of the result); `seen` collects the bits that
// mark characters outside the alphabet.
VX_AVX512VBMI inline __m512i decode_block(const char* in, const DecodeConstants& c, __m512i& seen) {
  __m512i chars = _mm512_loadu_si512(in);
  // The table covers ASCII; a byte with the top bit set is caught by `seen` as well.
  __m512i values = _mm512_permutex2var_epi8(c.table_low, chars, c.table_high);
  seen = _mm512_ternarylogic_epi32(seen, chars, values, 0xFE);  // seen | chars | values
  __m512i lanes = _mm512_madd_epi16(_mm512_maddubs_epi16(values, c.join_pairs), c.join_halves);
  return _mm512_permutexvar_epi8(c.pack, lanes);
}

VX_AVX512VBMI bool decode_avx512vbmi(const char* in, std::size_t n, std::uint8_t* out) {
  const DecodeConstants c{
      _mm512_load_si512(kDecodeAscii.data()),
      _mm512_load_si512(kDecodeAscii.data() + 64),
      _mm512_set1_epi32(0x01400140),  // first * 64 + second
      _mm512_set1_epi32(0x00011000),  // first * 4096 + second
      _mm512_load_si512(kPack.data()),
  };
  __m512i seen = _mm512_setzero_si512();
  std::size_t i = 0;
  // Envelopes are opened a step at a time, decoding and deciphering in turn, so the processor's
  // own prefetching restarts late on every step: ask for the input ahead, the next lines into
  // the first-level cache and lines a few steps further on as read-once data, which keeps the
  // megabytes of Base64 from crowding the opened text out of the outer caches.
  for (; i + 64 <= n; i += 64, out += 48) {
    _mm_prefetch(in + i + 2048, _MM_HINT_T0);
    _mm_prefetch(in + i + 16384, _MM_HINT_NTA);
    _mm512_mask_storeu_epi8(out, kLow48, decode_block(in + i, c, seen));
  }
  if (_mm512_movepi8_mask(seen) != 0) return false;
  return decode_portable(in + i, n - i, out);
}

bool cpu_has_avx512vbmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

#pragma GCC diagnostic pop

#endif

}  // namespace

bool available(Kernel kernel) {
  if (kernel == Kernel::portable) return true;
#ifdef VX_BASE64_AVX512VBMI
  static const bool vbmi = cpu_has_avx512vbmi();
  return vbmi;
#else
  return false;
#endif
}

Kernel best() { return available(Kernel::avx512vbmi) ? Kernel::avx512vbmi : Kernel::portable; }

void encodeGroups(const std::uint8_t* in, std::size_t n, char* out, Kernel kernel) {
#ifdef VX_BASE64_AVX512VBMI
  if (kernel == Kernel::avx512vbmi && available(kernel)) return encode_avx512vbmi(in, n, out);
#endif
  (void)kernel;
  encode_portable(in, n, out);
}

bool decodeGroups(const char* in, std::size_t n, std::uint8_t* out, Kernel kernel) {
#ifdef VX_BASE64_AVX512VBMI
  if (kernel == Kernel::avx512vbmi && available(kernel)) return decode_avx512vbmi(in, n, out);
#endif
  (void)kernel;
  return decode_portable(in, n, out);
}

}  // namespace vx::core::base64_kernels
