#include "host/charset/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vx::host {

namespace {

// Walks the text code point by code point; an invalid sequence comes out as U+FFFD.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    visit(c, static_cast<size_t>(start), static_cast<size_t>(i));
  }
}

}  // namespace

bool is_blank(std::string_view utf8) {
  bool blank = true;
  for_each_code_point(utf8, [&](UChar32 c, size_t, size_t) { blank = blank && u_isUWhiteSpace(c); });
  return blank;
}

std::vector<std::string_view> split_at_white_space(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  size_t piece_start = std::string_view::npos;
  for_each_code_point(utf8, [&](UChar32 c, size_t start, size_t) {
    if (u_isUWhiteSpace(c)) {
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
