/*
 * Maps WHATWG encoding labels to encodings and converts between those encodings and UTF-8.
 * whatwg_decode lets a UTF-8 or UTF-16 byte-order mark override the requested encoding.
 * decode_without_bom then picks one path: the four SingleByteCodec tables built here, the UTF-8
 * repair, the UTF-16 decoder or the replacement encoding, or else the system converters, with
 * windows-1252 when the system lacks one. whatwg_encode tries the same own codecs, returns
 * repaired UTF-8 for the Unicode and replacement encodings, and hands the rest to the system
 * converters.
 */
#include "host/charset/whatwg_encoding.h"

#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/crypto/utf8_text.h"
#include "host/charset/byte_writer.h"
#include "host/charset/single_byte.h"
#include "host/charset/system_converter.h"
#include "host/charset/utf8.h"

namespace vx::host {

namespace {

using E = WhatwgEncoding;

// One row of kEncodings: the encoding, its WHATWG name, and the ICU converter name that
// whatwg_icu_converter_name hands to the system converter.
struct EncodingInfo {
  E encoding;
  std::string_view name;
  // The ICU converter that stands in for the standard's codec; empty where this module has its
  // own.
  const char* icu_name;
};

// ICU's tables are close to, but not always identical with, the standard's index tables (for
// example bytes that the standard maps to C1 controls and ICU leaves unassigned): the one
// approximation of this module, limited to encodings that no PVS in the field uses.
constexpr std::array<EncodingInfo, 40> kEncodings = {{
    {E::utf_8, "utf-8", ""},
    {E::ibm866, "ibm866", "ibm-866"},
    {E::iso_8859_2, "iso-8859-2", "ISO-8859-2"},
    {E::iso_8859_3, "iso-8859-3", "ISO-8859-3"},
    {E::iso_8859_4, "iso-8859-4", "ISO-8859-4"},
    {E::iso_8859_5, "iso-8859-5", "ISO-8859-5"},
    {E::iso_8859_6, "iso-8859-6", "ISO-8859-6"},
    {E::iso_8859_7, "iso-8859-7", "ISO-8859-7"},
    {E::iso_8859_8, "iso-8859-8", "ISO-8859-8"},
    {E::iso_8859_8_i, "iso-8859-8-i", "ISO-8859-8"},
    {E::iso_8859_10, "iso-8859-10", "ISO-8859-10"},
    {E::iso_8859_13, "iso-8859-13", "ISO-8859-13"},
    {E::iso_8859_14, "iso-8859-14", "ISO-8859-14"},
    {E::iso_8859_15, "iso-8859-15", ""},
    {E::iso_8859_16, "iso-8859-16", ""},
    {E::koi8_r, "koi8-r", "KOI8-R"},
    {E::koi8_u, "koi8-u", "KOI8-U"},
    {E::macintosh, "macintosh", "macintosh"},
    {E::windows_874, "windows-874", "windows-874"},
    {E::windows_1250, "windows-1250", "windows-1250"},
    {E::windows_1251, "windows-1251", "windows-1251"},
    {E::windows_1252, "windows-1252", ""},
    {E::windows_1253, "windows-1253", "windows-1253"},
    {E::windows_1254, "windows-1254", "windows-1254"},
    {E::windows_1255, "windows-1255", "windows-1255"},
    {E::windows_1256, "windows-1256", "windows-1256"},
    {E::windows_1257, "windows-1257", "windows-1257"},
    {E::windows_1258, "windows-1258", "windows-1258"},
    {E::x_mac_cyrillic, "x-mac-cyrillic", "x-mac-cyrillic"},
    {E::gbk, "gbk", "GBK"},
    {E::gb18030, "gb18030", "GB18030"},
    {E::big5, "big5", "Big5-HKSCS"},
    {E::euc_jp, "euc-jp", "EUC-JP"},
    {E::iso_2022_jp, "iso-2022-jp", "ISO-2022-JP"},
    {E::shift_jis, "shift_jis", "windows-31j"},
    {E::euc_kr, "euc-kr", "windows-949"},
    {E::replacement, "replacement", ""},
    {E::utf_16be, "utf-16be", ""},
    {E::utf_16le, "utf-16le", ""},
    {E::x_user_defined, "x-user-defined", ""},
}};

// Indexes kEncodings by the enum value, so row N must describe the enumerator whose value is N; a
// reordered row would return another encoding's names.
const EncodingInfo& info(E encoding) { return kEncodings[static_cast<std::size_t>(encoding)]; }

// Every label is stored in lower case because whatwg_encoding_for_label lowers only its input;
// each label names one encoding, while an encoding may have many labels.
constexpr WhatwgLabel kLabels[] = {
    {"unicode-1-1-utf-8", E::utf_8}, {"unicode11utf8", E::utf_8}, {"unicode20utf8", E::utf_8},
    {"utf-8", E::utf_8}, {"utf8", E::utf_8}, {"x-unicode20utf8", E::utf_8},
    {"866", E::ibm866}, {"cp866", E::ibm866}, {"csibm866", E::ibm866}, {"ibm866", E::ibm866},
    {"csisolatin2", E::iso_8859_2}, {"iso-8859-2", E::iso_8859_2}, {"iso-ir-101", E::iso_8859_2},
    {"iso8859-2", E::iso_8859_2}, {"iso88592", E::iso_8859_2}, {"iso_8859-2", E::iso_8859_2},
    {"iso_8859-2:1987", E::iso_8859_2}, {"l2", E::iso_8859_2}, {"latin2", E::iso_8859_2},
    {"csisolatin3", E::iso_8859_3}, {"iso-8859-3", E::iso_8859_3}, {"iso-ir-109", E::iso_8859_3},
    {"iso8859-3", E::iso_8859_3}, {"iso88593", E::iso_8859_3}, {"iso_8859-3", E::iso_8859_3},
    {"iso_8859-3:1988", E::iso_8859_3}, {"l3", E::iso_8859_3}, {"latin3", E::iso_8859_3},
    {"csisolatin4", E::iso_8859_4}, {"iso-8859-4", E::iso_8859_4}, {"iso-ir-110", E::iso_8859_4},
    {"iso8859-4", E::iso_8859_4}, {"iso88594", E::iso_8859_4}, {"iso_8859-4", E::iso_8859_4},
    {"iso_8859-4:1988", E::iso_8859_4}, {"l4", E::iso_8859_4}, {"latin4", E::iso_8859_4},
    {"csisolatincyrillic", E::iso_8859_5}, {"cyrillic", E::iso_8859_5}, {"iso-8859-5", E::iso_8859_5},
    {"iso-ir-144", E::iso_8859_5}, {"iso8859-5", E::iso_8859_5}, {"iso88595", E::iso_8859_5},
    {"iso_8859-5", E::iso_8859_5}, {"iso_8859-5:1988", E::iso_8859_5},
    {"arabic", E::iso_8859_6}, {"asmo-708", E::iso_8859_6}, {"csiso88596e", E::iso_8859_6},
    {"csiso88596i", E::iso_8859_6}, {"csisolatinarabic", E::iso_8859_6}, {"ecma-114", E::iso_8859_6},
    {"iso-8859-6", E::iso_8859_6}, {"iso-8859-6-e", E::iso_8859_6}, {"iso-8859-6-i", E::iso_8859_6},
    {"iso-ir-127", E::iso_8859_6}, {"iso8859-6", E::iso_8859_6}, {"iso88596", E::iso_8859_6},
    {"iso_8859-6", E::iso_8859_6}, {"iso_8859-6:1987", E::iso_8859_6},
    {"csisolatingreek", E::iso_8859_7}, {"ecma-118", E::iso_8859_7}, {"elot_928", E::iso_8859_7},
    {"greek", E::iso_8859_7}, {"greek8", E::iso_8859_7}, {"iso-8859-7", E::iso_8859_7},
    {"iso-ir-126", E::iso_8859_7}, {"iso8859-7", E::iso_8859_7}, {"iso88597", E::iso_8859_7},
    {"iso_8859-7", E::iso_8859_7}, {"iso_8859-7:1987", E::iso_8859_7}, {"sun_eu_greek", E::iso_8859_7},
    {"csiso88598e", E::iso_8859_8}, {"csisolatinhebrew", E::iso_8859_8}, {"hebrew", E::iso_8859_8},
    {"iso-8859-8", E::iso_8859_8}, {"iso-8859-8-e", E::iso_8859_8}, {"iso-ir-138", E::iso_8859_8},
    {"iso8859-8", E::iso_8859_8}, {"iso88598", E::iso_8859_8}, {"iso_8859-8", E::iso_8859_8},
    {"iso_8859-8:1988", E::iso_8859_8}, {"visual", E::iso_8859_8},
    {"csiso88598i", E::iso_8859_8_i}, {"iso-8859-8-i", E::iso_8859_8_i}, {"logical", E::iso_8859_8_i},
    {"csisolatin6", E::iso_8859_10}, {"iso-8859-10", E::iso_8859_10}, {"iso-ir-157", E::iso_8859_10},
    {"iso8859-10", E::iso_8859_10}, {"iso885910", E::iso_8859_10}, {"l6", E::iso_8859_10},
    {"latin6", E::iso_8859_10},
    {"iso-8859-13", E::iso_8859_13}, {"iso8859-13", E::iso_8859_13}, {"iso885913", E::iso_8859_13},
    {"iso-8859-14", E::iso_8859_14}, {"iso8859-14", E::iso_8859_14}, {"iso885914", E::iso_8859_14},
    {"csisolatin9", E::iso_8859_15}, {"iso-8859-15", E::iso_8859_15}, {"iso8859-15", E::iso_8859_15},
    {"iso885915", E::iso_8859_15}, {"iso_8859-15", E::iso_8859_15}, {"l9", E::iso_8859_15},
    {"iso-8859-16", E::iso_8859_16},
    {"cskoi8r", E::koi8_r}, {"koi", E::koi8_r}, {"koi8", E::koi8_r}, {"koi8-r", E::koi8_r},
    {"koi8_r", E::koi8_r},
    {"koi8-ru", E::koi8_u}, {"koi8-u", E::koi8_u},
    {"csmacintosh", E::macintosh}, {"mac", E::macintosh}, {"macintosh", E::macintosh},
    {"x-mac-roman", E::macintosh},
    {"dos-874", E::windows_874}, {"iso-8859-11", E::windows_874}, {"iso8859-11", E::windows_874},
    {"iso885911", E::windows_874}, {"tis-620", E::windows_874}, {"windows-874", E::windows_874},
    {"cp1250", E::windows_1250}, {"windows-1250", E::windows_1250}, {"x-cp1250", E::windows_1250},
    {"cp1251", E::windows_1251}, {"windows-1251", E::windows_1251}, {"x-cp1251", E::windows_1251},
    {"ansi_x3.4-1968", E::windows_1252}, {"ascii", E::windows_1252}, {"cp1252", E::windows_1252},
    {"cp819", E::windows_1252}, {"csisolatin1", E::windows_1252}, {"ibm819", E::windows_1252},
    {"iso-8859-1", E::windows_1252}, {"iso-ir-100", E::windows_1252}, {"iso8859-1", E::windows_1252},
    {"iso88591", E::windows_1252}, {"iso_8859-1", E::windows_1252}, {"iso_8859-1:1987", E::windows_1252},
    {"l1", E::windows_1252}, {"latin1", E::windows_1252}, {"us-ascii", E::windows_1252},
    {"windows-1252", E::windows_1252}, {"x-cp1252", E::windows_1252},
    {"cp1253", E::windows_1253}, {"windows-1253", E::windows_1253}, {"x-cp1253", E::windows_1253},
    {"cp1254", E::windows_1254}, {"csisolatin5", E::windows_1254}, {"iso-8859-9", E::windows_1254},
    {"iso-ir-148", E::windows_1254}, {"iso8859-9", E::windows_1254}, {"iso88599", E::windows_1254},
    {"iso_8859-9", E::windows_1254}, {"iso_8859-9:1989", E::windows_1254}, {"l5", E::windows_1254},
    {"latin5", E::windows_1254}, {"windows-1254", E::windows_1254}, {"x-cp1254", E::windows_1254},
    {"cp1255", E::windows_1255}, {"windows-1255", E::windows_1255}, {"x-cp1255", E::windows_1255},
    {"cp1256", E::windows_1256}, {"windows-1256", E::windows_1256}, {"x-cp1256", E::windows_1256},
    {"cp1257", E::windows_1257}, {"windows-1257", E::windows_1257}, {"x-cp1257", E::windows_1257},
    {"cp1258", E::windows_1258}, {"windows-1258", E::windows_1258}, {"x-cp1258", E::windows_1258},
    {"x-mac-cyrillic", E::x_mac_cyrillic}, {"x-mac-ukrainian", E::x_mac_cyrillic},
    {"chinese", E::gbk}, {"csgb2312", E::gbk}, {"csiso58gb231280", E::gbk}, {"gb2312", E::gbk},
    {"gb_2312", E::gbk}, {"gb_2312-80", E::gbk}, {"gbk", E::gbk}, {"iso-ir-58", E::gbk},
    {"x-gbk", E::gbk},
    {"gb18030", E::gb18030},
    {"big5", E::big5}, {"big5-hkscs", E::big5}, {"cn-big5", E::big5}, {"csbig5", E::big5},
    {"x-x-big5", E::big5},
    {"cseucpkdfmtjapanese", E::euc_jp}, {"euc-jp", E::euc_jp}, {"x-euc-jp", E::euc_jp},
    {"csiso2022jp", E::iso_2022_jp}, {"iso-2022-jp", E::iso_2022_jp},
    {"csshiftjis", E::shift_jis}, {"ms932", E::shift_jis}, {"ms_kanji", E::shift_jis},
    {"shift-jis", E::shift_jis}, {"shift_jis", E::shift_jis}, {"sjis", E::shift_jis},
    {"windows-31j", E::shift_jis}, {"x-sjis", E::shift_jis},
    {"cseuckr", E::euc_kr}, {"csksc56011987", E::euc_kr}, {"euc-kr", E::euc_kr},
    {"iso-ir-149", E::euc_kr}, {"korean", E::euc_kr}, {"ks_c_5601-1987", E::euc_kr},
    {"ks_c_5601-1989", E::euc_kr}, {"ksc5601", E::euc_kr}, {"ksc_5601", E::euc_kr},
    {"windows-949", E::euc_kr},
    {"csiso2022kr", E::replacement}, {"hz-gb-2312", E::replacement}, {"iso-2022-cn", E::replacement},
    {"iso-2022-cn-ext", E::replacement}, {"iso-2022-kr", E::replacement}, {"replacement", E::replacement},
    {"unicodefffe", E::utf_16be}, {"utf-16be", E::utf_16be},
    {"csunicode", E::utf_16le}, {"iso-10646-ucs-2", E::utf_16le}, {"ucs-2", E::utf_16le},
    {"unicode", E::utf_16le}, {"unicodefeff", E::utf_16le}, {"utf-16", E::utf_16le},
    {"utf-16le", E::utf_16le},
    {"x-user-defined", E::x_user_defined},
};

// The five ASCII white-space bytes trimmed from both ends of a label; every other byte, including
// non-ASCII spaces, is kept.
bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// --- the module's own single-byte codecs -------------------------------------------------------

constexpr std::array<char16_t, 128> kWindows1252UpperHalf = [] {
  std::array<char16_t, 128> t{};
  // Bytes 0x80 to 0x9F in order; bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep the C1 control of the
  // same value.
  constexpr char16_t c1[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) t[i] = c1[i];
  // Bytes 0xA0 to 0xFF map to the code point of the same value, so byte 0xE9 decodes to U+00E9.
  for (int i = 32; i < 128; ++i) t[i] = static_cast<char16_t>(0x80 + i);
  return t;
}();

constexpr std::array<char16_t, 128> kIso885915UpperHalf = [] {
  std::array<char16_t, 128> t{};
  // Starts as the identity on 0x80 to 0xFF, then overwrites eight bytes; byte 0xA4, for example,
  // becomes U+20AC instead of U+00A4.
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(0x80 + i);
  t[0xA4 - 0x80] = 0x20AC;
  t[0xA6 - 0x80] = 0x0160;
  t[0xA8 - 0x80] = 0x0161;
  t[0xB4 - 0x80] = 0x017D;
  t[0xB8 - 0x80] = 0x017E;
  t[0xBC - 0x80] = 0x0152;
  t[0xBD - 0x80] = 0x0153;
  t[0xBE - 0x80] = 0x0178;
  return t;
}();

constexpr std::array<char16_t, 128> kUserDefinedUpperHalf = [] {
  std::array<char16_t, 128> t{};
  // Byte 0x80 + i maps to U+F780 + i, so 0x80 gives U+F780 and 0xFF gives U+F7FF, and no two bytes
  // share a character.
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(0xF780 + i);
  return t;
}();

// ICU carries no converter for ISO-8859-16.
constexpr std::array<char16_t, 128> kIso885916UpperHalf = [] {
  std::array<char16_t, 128> t{};
  // Bytes 0x80 to 0x9F keep the C1 control of the same value.
  for (int i = 0; i < 32; ++i) t[i] = static_cast<char16_t>(0x80 + i);
  constexpr char16_t upper[96] = {
      0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,  // A0
      0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,  // A8
      0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,  // B0
      0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,  // B8
      0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,  // C0
      0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
      0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,  // D0
      0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,  // D8
      0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,  // E0
      0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
      0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,  // F0
      0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,  // F8
  };
  // upper[i] is the character of byte 0xA0 + i, so the 96 entries fill bytes 0xA0 to 0xFF.
  for (int i = 0; i < 96; ++i) t[32 + i] = upper[i];
  return t;
}();

// Returns one of the four codecs built here, or null. Each is a function-local static, built on
// the first call and shared afterwards. decode_without_bom and whatwg_encode ask here first, so
// these encodings never reach the system converters.
const SingleByteCodec* own_single_byte_codec(E encoding) {
  static const SingleByteCodec windows_1252(kWindows1252UpperHalf);
  static const SingleByteCodec iso_8859_15(kIso885915UpperHalf);
  static const SingleByteCodec iso_8859_16(kIso885916UpperHalf);
  static const SingleByteCodec user_defined(kUserDefinedUpperHalf);
  switch (encoding) {
    case E::windows_1252: return &windows_1252;
    case E::iso_8859_15: return &iso_8859_15;
    case E::iso_8859_16: return &iso_8859_16;
    case E::x_user_defined: return &user_defined;
    default: return nullptr;
  }
}

// --- UTF-16 ------------------------------------------------------------------------------------

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // An odd trailing byte is left out of the unit count and reported after the loop.
  const std::size_t units = bytes.size() / 2;
  ByteWriter out(bytes.size() + 16);
  char32_t lead = 0;  // a leading surrogate waiting for its trail
  std::size_t i = 0;
  while (i < units) {
    const std::size_t block_end = std::min(units, i + 1024);
    // Room for 4 bytes per unit plus 8. A leading surrogate writes nothing itself, so the unit
    // after it adds at most 6 bytes (U+FFFD and its own 3-byte form) over two units. The extra 8
    // covers a lead carried in from the previous block.
    char* o = out.room(4 * (block_end - i) + 8);
    for (; i < block_end; ++i) {
      const unsigned char* u = p + 2 * i;
      // Big-endian bytes D8 3D and little-endian bytes 3D D8 both give cu = 0xD83D.
      char32_t cu = big_endian ? (char32_t{u[0]} << 8 | u[1]) : (char32_t{u[1]} << 8 | u[0]);
      if (lead != 0) {
        if (cu >= 0xDC00 && cu <= 0xDFFF) {
          // Lead 0xD83D and trail 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          o = write_utf8(o, 0x10000 + ((lead - 0xD800) << 10) + (cu - 0xDC00));
          lead = 0;
          continue;
        }
        // The unit after a lone leading surrogate is processed on its own.
        o = write_utf8(o, kReplacementCharacter);
        lead = 0;
      }
      if (cu >= 0xD800 && cu <= 0xDBFF) {
        // A leading surrogate writes nothing until the next unit shows whether a trail follows.
        lead = cu;
      } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
        // A trailing surrogate with no lead before it becomes one U+FFFD.
        o = write_utf8(o, kReplacementCharacter);
      } else {
        o = write_utf8(o, cu);
      }
    }
    out.commit(o);
  }
  // A dangling byte and a dangling leading surrogate end the stream as one error together.
  if (lead != 0 || bytes.size() % 2 != 0) {
    // Three bytes hold the one U+FFFD; big-endian input D8 3D 41 yields a single U+FFFD, not two.
    char* o = out.room(3);
    out.commit(write_utf8(o, kReplacementCharacter));
  }
  return std::move(out).finish();
}

// --- the system's converters -----------------------------------------------------------------

std::string system_or_fallback_decode(E encoding, std::string_view bytes) {
  // None from system_decode means the system has no converter for this encoding; the bytes are
  // then read with the module's own windows-1252 table.
  if (auto text = system_decode(encoding, bytes)) return std::move(*text);
  return own_single_byte_codec(E::windows_1252)->decode(bytes);
}

std::string system_or_fallback_encode(E encoding, std::string_view utf8_text) {
  // system_encode expects well-formed UTF-8, so ill-formed input is first repaired to U+FFFD; the
  // windows-1252 fallback sees the same repaired text.
  std::string text = core::repairUtf8(utf8_text);
  if (auto bytes = system_encode(encoding, text)) return std::move(*bytes);
  // Without a system converter the text is encoded as windows-1252, and each character outside it
  // is written as "&#N;" like the system paths do.
  return own_single_byte_codec(E::windows_1252)->encode(text, SingleByteCodec::Unmappable::numeric_reference);
}

std::string decode_without_bom(E encoding, std::string_view bytes) {
  // The four own single-byte encodings are decoded by table before the switch is reached.
  if (const SingleByteCodec* codec = own_single_byte_codec(encoding)) return codec->decode(bytes);
  switch (encoding) {
    // The WHATWG UTF-8 decoder: each maximal malformed subpart becomes U+FFFD.
    case E::utf_8: return core::repairUtf8(bytes);
    case E::utf_16le: return decode_utf16(bytes, /*big_endian=*/false);
    case E::utf_16be: return decode_utf16(bytes, /*big_endian=*/true);
    // Any non-empty input, whatever its bytes, decodes to a single U+FFFD; empty input decodes to
    // empty text.
    case E::replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    default: return system_or_fallback_decode(encoding, bytes);
  }
}

}  // namespace

std::string_view whatwg_encoding_name(WhatwgEncoding encoding) { return info(encoding).name; }

// An empty icu_name becomes null, which open_converter treats as no converter, so system_decode
// and system_encode then return none.
const char* whatwg_icu_converter_name(WhatwgEncoding encoding) {
  const char* name = info(encoding).icu_name;
  return name[0] == '\0' ? nullptr : name;
}

// A view of the static label table, valid for the whole run of the program.
std::span<const WhatwgLabel> whatwg_encoding_labels() { return kLabels; }

std::optional<WhatwgEncoding> whatwg_encoding_for_label(std::string_view label) {
  // Built once, on the first call; emplace keeps the first encoding if a label appears twice.
  static const std::unordered_map<std::string_view, E> table = [] {
    std::unordered_map<std::string_view, E> t;
    for (const WhatwgLabel& l : kLabels) t.emplace(l.label, l.encoding);
    return t;
  }();
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  char lowered[24];
  // Every label in kLabels is shorter than 24 bytes, so a longer label cannot match and returns
  // none at once; the check also keeps the copy inside lowered.
  if (label.size() > sizeof lowered) return std::nullopt;
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    // Only A to Z are lowered, byte by byte, so "Latin1" becomes "latin1" and maps to
    // windows_1252; non-ASCII bytes pass unchanged and then fail to match.
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  auto it = table.find(std::string_view(lowered, label.size()));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string whatwg_decode(WhatwgEncoding encoding, std::string_view bytes) {
  // A byte-order mark wins over the requested encoding and is dropped. With windows-1252
  // requested, bytes EF BB BF 41 decode as UTF-8 to "A", and FF FE 41 00 decode as UTF-16LE to
  // "A".
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return decode_without_bom(E::utf_8, bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_without_bom(E::utf_16be, bytes.substr(2));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_without_bom(E::utf_16le, bytes.substr(2));
  // Without a mark, the requested encoding decodes all the bytes.
  return decode_without_bom(encoding, bytes);
}

std::string whatwg_encode(WhatwgEncoding encoding, std::string_view utf8_text) {
  // Characters outside an own single-byte encoding become "&#N;"; U+4E2D in windows-1252, for
  // example, becomes "&#20013;".
  if (const SingleByteCodec* codec = own_single_byte_codec(encoding)) {
    return codec->encode(utf8_text, SingleByteCodec::Unmappable::numeric_reference);
  }
  switch (encoding) {
    case E::utf_8:
    case E::utf_16le:
    case E::utf_16be:
    // These four all produce UTF-8 output, not UTF-16 bytes: the result is the input with
    // ill-formed sequences repaired to U+FFFD.
    case E::replacement: return core::repairUtf8(utf8_text);
    // Every other encoding goes through the system converters, or through windows-1252 when the
    // system has none.
    default: return system_or_fallback_encode(encoding, utf8_text);
  }
}

}  // namespace vx::host
