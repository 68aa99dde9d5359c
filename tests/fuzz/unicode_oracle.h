#pragma once

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the fuzz targets check text against, taken from ICU rather than from the bridge's own
// UTF-8 code, so a fault there cannot hide itself.
namespace vx::fuzz {

// The UTF-16 length of well-formed UTF-8 text; nothing when the text is not well-formed
// (surrogates, overlong forms and code points above U+10FFFF included).
inline std::optional<std::size_t> utf16_length(std::string_view text) {
  if (text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  return static_cast<std::size_t>(length);
}

inline bool is_well_formed_utf8(std::string_view text) { return utf16_length(text).has_value(); }

// The code points of well-formed UTF-8 text.
inline std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The UTF-8 form of a Unicode scalar value.
inline std::string to_utf8(char32_t cp) {
  std::string out(4, '\0');
  int32_t n = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(out.data()), n, static_cast<UChar32>(cp));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// UTF-16 code units as UTF-8, every unpaired surrogate replaced by U+FFFD.
inline std::string utf16_to_utf8(const std::u16string& units) {
  if (units.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto* src = reinterpret_cast<const UChar*>(units.data());
  const auto n = static_cast<int32_t>(units.size());
  u_strToUTF8WithSub(nullptr, 0, &length, src, n, 0xFFFD, nullptr, &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, src, n, 0xFFFD, nullptr, &status);
  return out;
}

// Bytes read as UTF-8 with U+FFFD for each maximal ill-formed subpart (ICU substitutes the way
// the WHATWG decoder does).
inline std::string lossy_utf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  u_strFromUTF8WithSub(nullptr, 0, &length, bytes.data(), n, 0xFFFD, nullptr, &status);
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), length, &length, bytes.data(), n, 0xFFFD, nullptr,
                       &status);
  return utf16_to_utf8(units);
}

}  // namespace vx::fuzz
