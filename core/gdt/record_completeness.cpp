/*
 * Decides whether an inbound record's text looks fully written by checking for a closing line
 * break and comparing the text's UTF-16 length with the length that field 8100 declares.
 */
#include "core/gdt/record_completeness.h"

#include <charconv>

#include "core/gdt/gdt_line.h"
#include "core/gdt/gdt_text.h"

namespace vx::core::gdt {

namespace {

// The record length that the first readable 8100 line declares, when it holds a number.
std::optional<std::size_t> declaredRecordLength(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto read = readGdtLine(line);
    // The first 8100 line ends the search, whether or not its value is a number.
    if (!read || read->key != "8100") continue;
    std::string_view value = trimGdtWhiteSpace(read->value);
    std::size_t length = 0;
    auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || error != std::errc() || at != value.data() + value.size()) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

}  // namespace

bool gdtRecordLooksComplete(std::string_view text) {
  if (text.empty() || (text.back() != '\n' && text.back() != '\r')) return false;
  auto declared = declaredRecordLength(text);
  // Without a usable declared length only the closing line break counts; a declared 120 is met by
  // 120 or more units.
  return !declared || utf16Length(text) >= *declared;
}

}  // namespace vx::core::gdt
