#pragma once

#include <string>
#include <string_view>

#include "host/charset/whatwg_encoding.h"

namespace vx::host {

// The character set a GDT file is read and written in, chosen from the operator's label.
enum class GdtCharsetKind {
  ibm850,        // code page 850, byte by byte, no byte-order mark handling
  windows_1252,  // WHATWG windows-1252
  iso_8859_15,   // WHATWG ISO-8859-15
  utf8,          // strict UTF-8; a file that is not valid UTF-8 is read as windows-1252
  looked_up,     // the WHATWG encoding the label names
};

struct GdtCharset {
  GdtCharsetKind kind;
  // The WHATWG encoding used for windows_1252, iso_8859_15 and looked_up (for utf8 the
  // fallback windows-1252; unused for ibm850).
  WhatwgEncoding encoding;

  friend bool operator==(const GdtCharset&, const GdtCharset&) = default;
};

// Resolves any label; the first matching rule decides:
//  1. U = the label upper-cased by the full Unicode case mapping ("ß" → "SS"), nothing trimmed;
//  2. U is "CP850" or "IBM850": code page 850;
//  3. U contains "1252" or "WINDOWS": windows-1252;
//  4. U is "ANSI", "LATIN1" or "ISO-8859-1": windows-1252;
//  5. U is "UTF8" or "UTF-8": UTF-8;
//  6. U is "ISO-8859-15" or "ISO8859-15": ISO-8859-15;
//  7. the label itself, looked up among the WHATWG labels; anything else is windows-1252.
GdtCharset select_gdt_charset(std::string_view label);

// True when no step but the last one's "anything else" matches: the label names no character
// set, and windows-1252 is used in its place.
bool is_fallback_gdt_charset(std::string_view label);

// Decodes a whole file's bytes to UTF-8 text. Never fails.
std::string decode_gdt_text(const GdtCharset& charset, std::string_view bytes);
// Encodes UTF-8 text for a file. Never fails.
std::string encode_gdt_text(const GdtCharset& charset, std::string_view text);

inline std::string decode_gdt_text(std::string_view label, std::string_view bytes) {
  return decode_gdt_text(select_gdt_charset(label), bytes);
}
inline std::string encode_gdt_text(std::string_view label, std::string_view text) {
  return encode_gdt_text(select_gdt_charset(label), text);
}

}  // namespace vx::host
