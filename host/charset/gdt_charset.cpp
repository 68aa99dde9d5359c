/*
 * Maps an operator's GDT charset label to a GdtCharset and converts whole files with it.
 * matching_gdt_charset applies the ordered label rules, and both select_gdt_charset and
 * is_fallback_gdt_charset rest on it, so they agree on which labels fall back to windows-1252.
 * Decoding and encoding switch on the kind: code page 850 has its own codec, UTF-8 is checked or
 * repaired, and every other kind goes through its WHATWG encoding.
 */
#include "host/charset/gdt_charset.h"

#include <optional>

#include "core/crypto/utf8_text.h"
#include "core/gdt/gdt_text.h"
#include "host/charset/ibm850.h"

namespace vx::host {

namespace {

// Steps 1 to 7 of the rule; nothing when the label falls through to the fallback.
std::optional<GdtCharset> matching_gdt_charset(std::string_view label) {
  // Only the comparisons use the upper-cased copy; the WHATWG lookup below gets the original
  // label.
  const std::string u = core::gdt::toUpperUnicode(label);
  if (u == "CP850" || u == "IBM850") return GdtCharset{GdtCharsetKind::ibm850, WhatwgEncoding::windows_1252};
  // This is a substring test, so "windows-1250" upper-cases to "WINDOWS-1250", contains "WINDOWS"
  // and becomes windows-1252 before any exact rule or lookup.
  if (u.find("1252") != std::string::npos || u.find("WINDOWS") != std::string::npos)
    return GdtCharset{GdtCharsetKind::windows_1252, WhatwgEncoding::windows_1252};
  // "ISO-8859-1" is matched exactly, so "ISO-8859-15" passes on to the ISO-8859-15 rule.
  if (u == "ANSI" || u == "LATIN1" || u == "ISO-8859-1")
    return GdtCharset{GdtCharsetKind::windows_1252, WhatwgEncoding::windows_1252};
  if (u == "UTF8" || u == "UTF-8") return GdtCharset{GdtCharsetKind::utf8, WhatwgEncoding::windows_1252};
  if (u == "ISO-8859-15" || u == "ISO8859-15")
    return GdtCharset{GdtCharsetKind::iso_8859_15, WhatwgEncoding::iso_8859_15};
  // A label the lookup does not know yields nothing; select_gdt_charset turns that into
  // windows-1252, and is_fallback_gdt_charset reports it as true.
  if (auto encoding = whatwg_encoding_for_label(label)) return GdtCharset{GdtCharsetKind::looked_up, *encoding};
  return std::nullopt;
}

}  // namespace

GdtCharset select_gdt_charset(std::string_view label) {
  // The fallback equals the result of the 1252 rules, so only is_fallback_gdt_charset tells a
  // fallback apart.
  return matching_gdt_charset(label).value_or(GdtCharset{GdtCharsetKind::windows_1252, WhatwgEncoding::windows_1252});
}

bool is_fallback_gdt_charset(std::string_view label) { return !matching_gdt_charset(label); }

std::string decode_gdt_text(const GdtCharset& charset, std::string_view bytes) {
  switch (charset.kind) {
    case GdtCharsetKind::ibm850:
      return decode_ibm850(bytes);
    case GdtCharsetKind::utf8:
      // A valid file is taken exactly as it is, a leading U+FEFF included.
      if (core::isWellFormedUtf8(bytes)) return std::string(bytes);
      // Validity is judged on the whole file: one malformed byte anywhere makes the entire file
      // read as windows-1252.
      return whatwg_decode(WhatwgEncoding::windows_1252, bytes);
    default:
      return whatwg_decode(charset.encoding, bytes);
  }
}

std::string encode_gdt_text(const GdtCharset& charset, std::string_view text) {
  switch (charset.kind) {
    case GdtCharsetKind::ibm850:
      return encode_ibm850(text);
    case GdtCharsetKind::utf8:
      // The text is repaired rather than checked, so malformed input still comes out as
      // well-formed UTF-8.
      return core::repairUtf8(text);
    default:
      // Covers windows_1252, iso_8859_15 and looked_up, each with the encoding stored in the
      // charset.
      return whatwg_encode(charset.encoding, text);
  }
}

}  // namespace vx::host
