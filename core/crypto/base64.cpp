/*
 * Encodes bytes as standard Base64 with padding and decodes text leniently, leaving whole groups
 * to base64_kernels and handling the last partial group, padding and white space here. Decoding
 * strips white space first, drops up to two trailing "=" only when the length is a multiple of
 * four, then sizes the output before decoding.
 */
#include "core/crypto/base64.h"

#include <algorithm>

#include "core/crypto/base64_kernels.h"
#include "core/crypto/fresh_buffer.h"

namespace vx::core {

namespace {

bool isAsciiWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  // Room for every group, the last one padded: 4 bytes give (4 + 2) / 3 = 2 groups, so 8
  // characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  base64EncodeTo(bytes, out.data());
  return out;
}

char* base64EncodeTo(std::span<const std::uint8_t> bytes, char* out) {
  std::size_t whole = bytes.size() / 3 * 3;
  base64_kernels::encodeGroups(bytes.data(), whole, out);
  out += whole / 3 * 4;
  if (std::size_t rest = bytes.size() - whole) {
    // The last group with its padding: one or two bytes give two or three characters.
    std::uint8_t group[3] = {bytes[whole], rest == 2 ? bytes[whole + 1] : std::uint8_t{0}, 0};
    char chars[4];
    base64_kernels::encodeGroups(group, 3, chars);
    out[0] = chars[0];
    out[1] = chars[1];
    out[2] = rest == 2 ? chars[2] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  std::string stripped;
  if (std::any_of(text.begin(), text.end(), isAsciiWhiteSpace)) {
    stripped.reserve(text.size());
    for (char c : text)
      if (!isAsciiWhiteSpace(c)) stripped.push_back(c);
    text = stripped;
  }
  // Padding is dropped only where it completes a group of four; "QQ=" (three characters) keeps its
  // "=", which then fails decoding as outside the alphabet.
  if (text.size() % 4 == 0 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    if (text.back() == '=') text.remove_suffix(1);
  }
  // A single leftover character carries only six bits, less than a byte.
  if (text.size() % 4 == 1) return std::nullopt;

  std::vector<std::uint8_t> out;
  // A leftover of two or three characters yields one or two bytes: 6 characters give 3 + (2 - 1) =
  // 4.
  std::size_t size = text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1);
  reserveFreshBuffer(out, size);
  out.resize(size);
  std::size_t full = text.size() / 4 * 4;
  if (!base64_kernels::decodeGroups(text.data(), full, out.data())) return std::nullopt;
  if (std::size_t rest = text.size() - full) {
    // Two or three characters without padding: read as a group filled up with zero bits.
    char chars[4] = {'A', 'A', 'A', 'A'};
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(full), text.end(), chars);
    std::uint8_t bytes[3];
    if (!base64_kernels::decodeGroups(chars, 4, bytes)) return std::nullopt;
    std::copy(bytes, bytes + rest - 1, out.begin() + static_cast<std::ptrdiff_t>(full / 4 * 3));
  }
  return out;
}

}  // namespace vx::core
