#include "core/crypto/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/crypto/fresh_buffer.h"

namespace vx::core {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto kDecode = make_decode_table();

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64EncodeAppend(bytes, out);
  return out;
}

void base64EncodeAppend(std::span<const std::uint8_t> bytes, std::string& out) {
  std::size_t out_pos = out.size();
  out.resize(out_pos + 4 * ((bytes.size() + 2) / 3));
  // EVP_EncodeBlock takes an int length; feed it whole 3-byte groups in large slices.
  constexpr std::size_t kSlice = 3 * (std::size_t{1} << 28);
  std::size_t in_pos = 0;
  while (in_pos < bytes.size()) {
    std::size_t n = std::min(kSlice, bytes.size() - in_pos);
    // The encoder writes a terminating NUL after the output: the slack is the string's own.
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + out_pos), bytes.data() + in_pos, static_cast<int>(n));
    in_pos += n;
    out_pos += static_cast<std::size_t>(written);
  }
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  std::string stripped;
  if (std::any_of(text.begin(), text.end(), is_ascii_white_space)) {
    stripped.reserve(text.size());
    for (char c : text)
      if (!is_ascii_white_space(c)) stripped.push_back(c);
    text = stripped;
  }
  if (text.size() % 4 == 0 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    if (text.back() == '=') text.remove_suffix(1);
  }
  if (text.size() % 4 == 1) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::size_t size = text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1);
  reserveFreshBuffer(out, size);
  out.resize(size);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t full = text.size() / 4 * 4, o = 0;
  for (std::size_t i = 0; i < full; i += 4) {
    std::uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    if ((a | b | c | d) & 0xC0) return std::nullopt;  // kInvalid has the top bits set
    std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    out[o++] = static_cast<std::uint8_t>(v >> 8);
    out[o++] = static_cast<std::uint8_t>(v);
  }
  std::size_t rest = text.size() - full;
  if (rest) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) {
      std::uint32_t x = kDecode[in[full + k]];
      if (x & 0xC0) return std::nullopt;
      v |= x << (18 - 6 * k);
    }
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    if (rest == 3) out[o++] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace vx::core
