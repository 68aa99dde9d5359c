#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Base64 written straight from the web platform's definitions (RFC 4648 encoding; the WHATWG
// "forgiving-base64 decode" that atob uses), bit by bit and without any speed in mind: what the
// fuzz targets hold the bridge's fast Base64 against.
namespace vx::fuzz {

inline constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string reference_base64_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char b : bytes) {
    bits = bits << 8 | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kBase64Alphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kBase64Alphabet[(bits << (6 - count)) & 0x3F];
  while (out.size() % 4) out += '=';
  return out;
}

inline std::optional<std::vector<std::uint8_t>> reference_base64_decode(std::string_view text) {
  std::string data;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') data += c;
  if (data.size() % 4 == 0 && data.ends_with('=')) {
    data.pop_back();
    if (data.ends_with('=')) data.pop_back();
  }
  if (data.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : data) {
    const std::size_t value = kBase64Alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  // 4 or 2 bits left over after the last whole byte are discarded, whatever their value.
  return out;
}

}  // namespace vx::fuzz
