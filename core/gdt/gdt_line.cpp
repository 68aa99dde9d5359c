/*
 * Reads and writes single GDT lines. splitLine serves both the throwing parseGdtLine and the
 * non-throwing readGdtLine. It measures the first seven characters in UTF-16 units, takes three as
 * the length prefix and four as the key, and returns the rest, without trailing CR/LF, as the
 * value. Writing goes through appendLine, which lets writeLine fill a block reserved at the end of
 * the output string. appendLine then trims the string to the bytes written, or removes the line
 * and throws when it exceeds kMaxGdtLineLength units.
 */
#include "core/gdt/gdt_line.h"

#include "core/gdt/line_writer.h"

#include "core/gdt/gdt_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vx::core::gdt {

namespace {

// What parseInt does with the length digits: white space and one sign are skipped, then the
// digits up to the first other character are taken.
std::optional<int> readLengthPrefix(std::string_view prefix) {
  std::size_t pos = 0;
  while (pos < prefix.size()) {
    std::size_t n = gdtWhiteSpaceAt(prefix, pos);
    if (n == 0) break;
    pos += n;
  }
  int sign = 1;
  if (pos < prefix.size() && (prefix[pos] == '+' || prefix[pos] == '-')) {
    sign = prefix[pos] == '-' ? -1 : 1;
    ++pos;
  }
  int number = 0;
  bool any = false;
  // Example: " 42" gives 42, "-5x" gives -5, and "abc" gives nullopt; the prefix is three
  // characters, so at most three digits accumulate.
  for (; pos < prefix.size() && prefix[pos] >= '0' && prefix[pos] <= '9'; ++pos) {
    number = number * 10 + (prefix[pos] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return sign * number;
}

enum class Refusal { kNone, kTooShort, kBadPrefix };

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Refusal splitLine(std::string_view line, GdtLineView& out, std::string_view& prefix) {
  std::size_t prefixBytes = 3;
  std::size_t headBytes = 7;
  // The common case is seven ASCII bytes, where bytes and units coincide and the defaults of 7 and
  // 3 bytes hold.
  bool ascii = line.size() >= 7;
  for (std::size_t i = 0; ascii && i < 7; ++i) ascii = static_cast<unsigned char>(line[i]) < 0x80;
  if (!ascii) {
    // Only the first seven characters matter for the checks, so the line is not counted whole.
    Utf8Prefix head = utf8PrefixOfUnits(line, 7);
    // A head shorter than seven units can mean the text ends or that a four-byte character would
    // straddle the seventh unit; only the full count tells which, and only a text under seven
    // units is too short.
    if (head.units < 7 && utf16Length(line) < 7) return Refusal::kTooShort;
    headBytes = head.bytes;
    prefixBytes = utf8PrefixOfUnits(line, 3).bytes;
  }
  prefix = line.substr(0, prefixBytes);
  // Three ASCII digits are read directly; anything else, such as " 12", goes through
  // readLengthPrefix.
  if (prefixBytes == 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2])) {
    out.length = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  } else {
    std::optional<int> length = readLengthPrefix(prefix);
    if (!length) return Refusal::kBadPrefix;
    out.length = *length;
  }
  Utf8Prefix head{headBytes, 7};
  out.key = line.substr(prefixBytes, head.bytes - prefixBytes);
  std::string_view value = line.substr(head.bytes);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  out.value = value;
  return Refusal::kNone;
}

using namespace line_detail;

std::size_t appendLine(std::string& out, std::string_view key, std::string_view value, std::size_t valueUnits) {
  const std::size_t at = out.size();
  // Reserves five bytes beyond key and value, plus kSlack, so writeLine can write raw bytes past
  // the old end.
  out.resize(at + 5 + key.size() + value.size() + kSlack);
  WrittenLine line = writeLine(out.data() + at, key, value, valueUnits);
  if (line.units > kMaxGdtLineLength) {
    // The string is shrunk back before throwing, so a refused line leaves out as it was.
    out.resize(at);
    throwTooLong(key, value);
  }
  out.resize(at + line.bytes);
  return line.units;
}

}  // namespace

namespace line_detail {

// Every CR LF, CR or LF becomes one space; returns the bytes written (never more than read).
std::size_t copyFlattened(char* to, std::string_view value) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A CR directly followed by LF is consumed as a pair, so "a\r\nb" becomes "a b" with one
    // space, not two.
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    to[n++] = (value[i] == '\r' || value[i] == '\n') ? ' ' : value[i];
  }
  return n;
}

[[noreturn]] void throwTooLong(std::string_view key, std::string_view value) {
  throw GdtError("GDT line value is too long: " + std::string(key) + "=" + std::string(value));
}

}  // namespace line_detail

std::optional<GdtLineView> readGdtLine(std::string_view line) {
  GdtLineView view;
  std::string_view prefix;
  if (splitLine(line, view, prefix) != Refusal::kNone) return std::nullopt;
  return view;
}

GdtLine parseGdtLine(std::string_view line) {
  GdtLineView view;
  std::string_view prefix;
  switch (splitLine(line, view, prefix)) {
    case Refusal::kTooShort:
      throw GdtError("Line is too short: \"" + std::string(line) + "\"");
    case Refusal::kBadPrefix:
      throw GdtError("Invalid GDT length prefix: \"" + std::string(prefix) + "\"");
    case Refusal::kNone:
      break;
  }
  return GdtLine{view.length, std::string(view.key), std::string(view.value)};
}

std::size_t appendGdtLine(std::string& out, std::string_view key, std::string_view value) {
  return appendLine(out, key, value, kLineBreak);
}

std::size_t appendCountedGdtLine(std::string& out, std::string_view key, std::string_view value,
                                 std::size_t valueUnits) {
  return appendLine(out, key, value, valueUnits);
}

// The string is resized to its full capacity so every byte up to capacity_ can be written through
// data_. size_ marks the used part, starting at 0 to overwrite or at the old size to append, and
// finish cuts the string back to it.
GdtLineWriter::GdtLineWriter(std::string& out, bool replace) : out_(out), size_(replace ? 0 : out.size()) {
  out_.resize(out_.capacity());
  data_ = out_.data();
  capacity_ = out_.size();
}

char* GdtLineWriter::grow(std::size_t bytes) {
  // Grows to at least double, or enough for the request; the second resize claims any extra
  // capacity the allocator gave. data_ is refreshed because the buffer can move, so pointers taken
  // before a grow no longer hold.
  out_.resize(std::max(capacity_ * 2, size_ + bytes));
  out_.resize(out_.capacity());
  data_ = out_.data();
  capacity_ = out_.size();
  return data_ + size_;
}

void GdtLineWriter::finish() {
  // A second call does nothing, since open_ is then false.
  if (!open_) return;
  out_.resize(size_);
  open_ = false;
}

std::string serializeGdtLine(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + value.size() + 5);
  appendGdtLine(line, key, value);
  return line;
}

}  // namespace vx::core::gdt
