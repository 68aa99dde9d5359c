/*
 * Splits UTF-8 text at White_Space characters and tests it for blankness, both on one walker that
 * hands each code point and its byte offset to a callback; each malformed subpart reaches
 * is_white_space as a single U+FFFD.
 */
#include "host/charset/unicode_text.h"

#include <cstddef>

#include "host/charset/utf8.h"
#include "host/charset/white_space.h"

namespace vx::host {

namespace {

// Walks the text code point by code point; each maximal malformed subpart comes out as one
// U+FFFD.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const unsigned char* p = begin;
  while (p < end) {
    const std::size_t start = static_cast<std::size_t>(p - begin);
    char32_t c = *p;
    if (c < 0x80) {
      ++p;
    } else {
      c = read_utf8_sequence(p, end);
      if (c == kMalformedUtf8) c = kReplacementCharacter;
    }
    visit(c, start);
  }
}

}  // namespace

bool is_blank(std::string_view utf8) {
  bool blank = true;
  // Empty text stays true, and the walk runs to the end even after the first non-white-space
  // character.
  for_each_code_point(utf8, [&](char32_t c, std::size_t) { blank = blank && is_white_space(c); });
  return blank;
}

std::vector<std::string_view> split_at_white_space(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  // npos means the walk is between pieces; otherwise it is the byte offset where the current piece
  // began.
  std::size_t piece_start = std::string_view::npos;
  for_each_code_point(utf8, [&](char32_t c, std::size_t start) {
    if (is_white_space(c)) {
      // Pieces are views into the input, valid only while its bytes live; "a  bc" gives "a" and
      // "bc".
      if (piece_start != std::string_view::npos) pieces.push_back(utf8.substr(piece_start, start - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = start;
    }
  });
  if (piece_start != std::string_view::npos) pieces.push_back(utf8.substr(piece_start));
  return pieces;
}

}  // namespace vx::host
