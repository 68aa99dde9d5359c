#include "host/charset/gdt_charset.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "host/charset/ibm850.h"
#include "host/charset/utf8.h"
#include "host/utf8_lossy.h"

namespace vx::host {

namespace {

// Full case mapping, so "ß" becomes "SS" and the dotless "ı" becomes "I"; ASCII-only labels
// (all real ones) take the short way, which gives the same result.
std::string unicode_upper(std::string_view label) {
  bool ascii = true;
  for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(label);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(label.data(), static_cast<int32_t>(label.size())));
  text.toUpper(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

GdtCharset select_gdt_charset(std::string_view label) {
  const std::string u = unicode_upper(label);
  if (u == "CP850" || u == "IBM850") return {GdtCharsetKind::ibm850, WhatwgEncoding::windows_1252};
  if (u.find("1252") != std::string::npos || u.find("WINDOWS") != std::string::npos)
    return {GdtCharsetKind::windows_1252, WhatwgEncoding::windows_1252};
  if (u == "ANSI" || u == "LATIN1" || u == "ISO-8859-1") return {GdtCharsetKind::windows_1252, WhatwgEncoding::windows_1252};
  if (u == "UTF8" || u == "UTF-8") return {GdtCharsetKind::utf8, WhatwgEncoding::windows_1252};
  if (u == "ISO-8859-15" || u == "ISO8859-15") return {GdtCharsetKind::iso_8859_15, WhatwgEncoding::iso_8859_15};
  if (auto encoding = whatwg_encoding_for_label(label)) return {GdtCharsetKind::looked_up, *encoding};
  return {GdtCharsetKind::windows_1252, WhatwgEncoding::windows_1252};
}

std::string decode_gdt_text(const GdtCharset& charset, std::string_view bytes) {
  switch (charset.kind) {
    case GdtCharsetKind::ibm850: return decode_ibm850(bytes);
    case GdtCharsetKind::utf8:
      // A valid file is taken exactly as it is, a leading U+FEFF included.
      if (is_valid_utf8(bytes)) return std::string(bytes);
      return whatwg_decode(WhatwgEncoding::windows_1252, bytes);
    default: return whatwg_decode(charset.encoding, bytes);
  }
}

std::string encode_gdt_text(const GdtCharset& charset, std::string_view text) {
  switch (charset.kind) {
    case GdtCharsetKind::ibm850: return encode_ibm850(text);
    case GdtCharsetKind::utf8: return utf8_lossy(text);
    default: return whatwg_encode(charset.encoding, text);
  }
}

}  // namespace vx::host
