#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/gdt/gdt_text.h"

// The GDT layer's counting, line writing and finding wrap written byte by byte and word by word,
// without any speed in mind: what the fuzz targets hold the record writer's fast paths against.
// Only white space and trimming come from the core (plain code there); every count and cut is
// made here.
namespace vx::fuzz {

// UTF-16 code units as the GDT layer counts them in any bytes: every byte that is not a
// continuation byte starts a character, and a lead byte from F0 on starts one of two units.
inline std::size_t reference_units(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The longest prefix of at most `units` units that ends where a character ends: a lead byte
// takes the continuation bytes its sequence can hold, a stray continuation byte stands alone.
struct ReferencePrefix {
  std::size_t bytes = 0;
  std::size_t units = 0;
};
inline ReferencePrefix reference_prefix(std::string_view text, std::size_t units) {
  ReferencePrefix prefix;
  while (prefix.bytes < text.size()) {
    const auto lead = static_cast<unsigned char>(text[prefix.bytes]);
    const std::size_t width = lead >= 0xF0 ? 2 : 1;
    if (prefix.units + width > units) break;
    std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::size_t next = prefix.bytes + 1;
    while (more > 0 && next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
      ++next;
      --more;
    }
    prefix.bytes = next;
    prefix.units += width;
  }
  return prefix;
}

// Every CR LF, CR or LF as one blank.
inline std::string reference_flattened(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out += value[i] == '\r' || value[i] == '\n' ? ' ' : value[i];
  }
  return out;
}

// One GDT line: the length (9 + the flattened value's units) in three digits, the key, the
// flattened value, CR LF; empty when the length needs more than three digits.
inline std::string reference_line(std::string_view key, std::string_view value) {
  const std::string flat = reference_flattened(value);
  const std::size_t length = 9 + reference_units(flat);
  if (length > 999) return {};
  std::string digits = std::to_string(length);
  return std::string(3 - digits.size(), '0') + digits + std::string(key) + flat + "\r\n";
}

// A finding wrapped into lines of at most `width` units: line breaks joined as blanks, white
// space trimmed, a text that fits kept whole (its inner runs of white space too); else the words
// are set one after another with single blanks, and a word longer than a line is cut into
// pieces (a piece of a width of 1 takes a character of two units whole).
inline std::vector<std::string> reference_wrap(std::string_view text, std::size_t width) {
  using core::gdt::gdtWhiteSpaceAt;
  if (width == 0) width = 1;
  std::string joined(text);
  if (text.find('\n') != std::string_view::npos) {
    joined.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      joined += text[i] == '\n' ? ' ' : text[i];
    }
  }
  const std::string_view trimmed = core::gdt::trimGdtWhiteSpace(joined);
  if (trimmed.empty()) return {};
  if (trimmed.size() <= width || reference_units(trimmed) <= width) return {std::string(trimmed)};

  std::vector<std::string> words;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (std::size_t ws = gdtWhiteSpaceAt(trimmed, pos)) {
      pos += ws;
      continue;
    }
    // A word runs to the next white space, a character (as its lead byte says) at a time.
    std::size_t end = pos;
    while (end < trimmed.size() && gdtWhiteSpaceAt(trimmed, end) == 0) {
      const auto lead = static_cast<unsigned char>(trimmed[end]);
      end += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (end > trimmed.size()) end = trimmed.size();
    }
    words.emplace_back(trimmed.substr(pos, end - pos));
    pos = end;
  }

  std::vector<std::string> lines;
  std::string line;
  std::size_t lineUnits = 0;
  for (std::string_view word : words) {
    std::size_t units = reference_units(word);
    if (units > width) {
      if (!line.empty()) lines.push_back(line);
      while (units > width) {
        ReferencePrefix piece = reference_prefix(word, width);
        if (piece.bytes == 0) piece = reference_prefix(word, 2);
        lines.emplace_back(word.substr(0, piece.bytes));
        word.remove_prefix(piece.bytes);
        units -= piece.units;
      }
      line = std::string(word);
      lineUnits = units;
    } else if (line.empty()) {
      line = std::string(word);
      lineUnits = units;
    } else if (lineUnits + 1 + units <= width) {
      line += ' ';
      line += word;
      lineUnits += 1 + units;
    } else {
      lines.push_back(line);
      line = std::string(word);
      lineUnits = units;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace vx::fuzz
