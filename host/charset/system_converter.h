#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/charset/whatwg_encoding.h"

namespace vx::host {

// The system's converters for the WHATWG encodings this module does not code itself (the
// multi-byte Asian ones and the rarer single-byte ones; none is a GDT character set). Linux:
// ICU (system_converter_icu.cpp); Windows: the code pages of MultiByteToWideChar and
// WideCharToMultiByte (system_converter_windows.cpp). The two sets of tables are close to the
// standard's but not identical with it, nor with each other, in edge cases.

// `bytes` decoded to UTF-8, every undecodable sequence as U+FFFD; none when the system has no
// converter for the encoding.
std::optional<std::string> system_decode(WhatwgEncoding encoding, std::string_view bytes);

// A well-formed UTF-8 text encoded, every character the encoding cannot hold as "&#N;"; none
// when the system has no converter for the encoding.
std::optional<std::string> system_encode(WhatwgEncoding encoding, std::string_view utf8_text);

}  // namespace vx::host
