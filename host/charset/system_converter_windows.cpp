#include <windows.h>

#include "core/crypto/utf8_text.h"
#include "host/charset/system_converter.h"
#include "host/platform/windows/wide_text.h"

namespace vx::host {

namespace {

using E = WhatwgEncoding;

// The Windows code page that serves an encoding; 0 where Windows has none (ISO-8859-10 and -14:
// those decode as windows-1252, as on Linux when a converter is missing).
UINT code_page(E encoding) {
  switch (encoding) {
    case E::ibm866:
      return 866;
    case E::iso_8859_2:
      return 28592;
    case E::iso_8859_3:
      return 28593;
    case E::iso_8859_4:
      return 28594;
    case E::iso_8859_5:
      return 28595;
    case E::iso_8859_6:
      return 28596;
    case E::iso_8859_7:
      return 28597;
    case E::iso_8859_8:
      return 28598;
    case E::iso_8859_8_i:
      return 38598;
    case E::iso_8859_13:
      return 28603;
    case E::koi8_r:
      return 20866;
    case E::koi8_u:
      return 21866;
    case E::macintosh:
      return 10000;
    case E::windows_874:
      return 874;
    case E::windows_1250:
      return 1250;
    case E::windows_1251:
      return 1251;
    case E::windows_1253:
      return 1253;
    case E::windows_1254:
      return 1254;
    case E::windows_1255:
      return 1255;
    case E::windows_1256:
      return 1256;
    case E::windows_1257:
      return 1257;
    case E::windows_1258:
      return 1258;
    case E::x_mac_cyrillic:
      return 10007;
    case E::gbk:
      return 936;
    case E::gb18030:
      return 54936;
    case E::big5:
      return 950;
    case E::euc_jp:
      return 20932;
    case E::iso_2022_jp:
      return 50220;
    case E::shift_jis:
      return 932;
    case E::euc_kr:
      return 949;
    default:
      return 0;
  }
}

UINT available_code_page(E encoding) {
  const UINT page = code_page(encoding);
  return page != 0 && IsValidCodePage(page) ? page : 0;
}

// Code pages that refuse the flags and the "default character used" report (the stateful
// ISO-2022 pages and GB18030): encoded whole, with Windows' own substitutes.
bool takes_flags(UINT page) { return page != 50220 && page != 54936; }

std::string encode_piece(UINT page, std::wstring_view wide, BOOL* used_default) {
  const int size = static_cast<int>(wide.size());
  const DWORD flags = takes_flags(page) ? WC_NO_BEST_FIT_CHARS : 0;
  const int length = WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, used_default);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(page, flags, wide.data(), size, bytes.data(), length, nullptr, used_default);
  return bytes;
}

}  // namespace

std::optional<std::string> system_decode(WhatwgEncoding encoding, std::string_view bytes) {
  const UINT page = available_code_page(encoding);
  if (page == 0) return std::nullopt;
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), length);
  // Unpaired surrogates cannot come from a code page; the repair keeps the result well-formed.
  return core::repairUtf8(to_utf8(wide));
}

std::optional<std::string> system_encode(WhatwgEncoding encoding, std::string_view utf8_text) {
  const UINT page = available_code_page(encoding);
  if (page == 0) return std::nullopt;
  const std::wstring wide = to_wide(utf8_text);
  if (!takes_flags(page)) return encode_piece(page, wide, nullptr);
  BOOL used_default = FALSE;
  std::string whole = encode_piece(page, wide, &used_default);
  if (!used_default) return whole;
  // Some character has no byte form: character by character, each such one as "&#N;".
  std::string out;
  for (std::size_t i = 0; i < wide.size();) {
    const bool pair =
        i + 1 < wide.size() && wide[i] >= 0xD800 && wide[i] <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
    const std::wstring_view one(wide.data() + i, pair ? 2 : 1);
    BOOL missing = FALSE;
    std::string piece = encode_piece(page, one, &missing);
    if (missing) {
      const unsigned long code_point =
          pair ? 0x10000 + ((static_cast<unsigned long>(one[0]) - 0xD800) << 10) + (one[1] - 0xDC00) : one[0];
      out += "&#" + std::to_string(code_point) + ";";
    } else {
      out += piece;
    }
    i += one.size();
  }
  return out;
}

}  // namespace vx::host
