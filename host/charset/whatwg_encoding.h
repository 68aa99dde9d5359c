#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx::host {

// The encodings of the WHATWG Encoding Standard.
enum class WhatwgEncoding {
  utf_8,
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_8_i,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  x_mac_cyrillic,
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  utf_16be,
  utf_16le,
  x_user_defined,
};

// The encoding's name as the standard writes it ("windows-1252", "utf-16le", …).
std::string_view whatwg_encoding_name(WhatwgEncoding encoding);

// Looks a label up among the standard's encoding labels: ASCII case-insensitive, with leading
// and trailing ASCII white space (TAB, LF, FF, CR, SPACE) ignored.
std::optional<WhatwgEncoding> whatwg_encoding_for_label(std::string_view label);

// The standard's decode: a byte-order mark (EF BB BF, FE FF, FF FE) overrides `encoding` and is
// removed; malformed input becomes U+FFFD. Returns UTF-8. Never fails.
std::string whatwg_decode(WhatwgEncoding encoding, std::string_view bytes);

// The standard's encode of a UTF-8 text: characters the encoding cannot hold become "&#N;";
// UTF-16LE, UTF-16BE and replacement write UTF-8. Never fails.
std::string whatwg_encode(WhatwgEncoding encoding, std::string_view utf8_text);

// The ICU converter that serves an encoding, or nullptr for the encodings this module codes
// itself (UTF-8, UTF-16LE/BE, windows-1252, ISO-8859-15, ISO-8859-16, replacement,
// x-user-defined).
const char* whatwg_icu_converter_name(WhatwgEncoding encoding);

struct WhatwgLabel {
  std::string_view label;
  WhatwgEncoding encoding;
};
// Every label of the standard with its encoding.
std::span<const WhatwgLabel> whatwg_encoding_labels();

}  // namespace vx::host
