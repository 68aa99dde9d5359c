#include "core/crypto/base64_kernels.h"

#include <array>
#include <cstring>
#include <string_view>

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

// Two characters per 12 bits: one lookup per half of a 3-byte group, which seals large text
// envelopes clearly faster than a lookup per character (bench/README.md, envelope_throughput_bench).
// The plain form it must match is tests/fuzz/reference_base64.h (base64_fuzz).
constexpr std::array<char, 2 * 4096> make_pair_table() {
  std::array<char, 2 * 4096> table{};
  for (std::size_t v = 0; v < 4096; ++v) {
    table[2 * v] = kAlphabet[v >> 6];
    table[2 * v + 1] = kAlphabet[v & 63];
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

}  // namespace

void encodeGroups(const std::uint8_t* in, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; i += 3, out += 4) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(out, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (v & 0xFFF)], 2);
  }
}

bool decodeGroups(const char* in, std::size_t n, std::uint8_t* out) {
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

}  // namespace vx::core::base64_kernels
