#pragma once

#include <string>
#include <string_view>

namespace vx::host {

// IBM code page 850 (DOS Latin-1) as published: byte D5 is U+0131, not the euro sign of code
// page 858. Bytes 00-7F are ASCII, control characters included.

// Every byte becomes exactly one character; no byte-order mark, no replacement character.
std::string decode_ibm850(std::string_view bytes);

// Every code point of the UTF-8 text becomes exactly one byte; characters outside the code page
// (and malformed UTF-8 sequences) become "?".
std::string encode_ibm850(std::string_view utf8_text);

}  // namespace vx::host
