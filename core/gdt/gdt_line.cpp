#include "core/gdt/gdt_line.h"

#include "core/gdt/gdt_text.h"

#include <algorithm>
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
  bool ascii = line.size() >= 7;
  for (std::size_t i = 0; ascii && i < 7; ++i) ascii = static_cast<unsigned char>(line[i]) < 0x80;
  if (!ascii) {
    // Only the first seven characters matter for the checks, so the line is not counted whole.
    Utf8Prefix head = utf8PrefixOfUnits(line, 7);
    if (head.units < 7 && utf16Length(line) < 7) return Refusal::kTooShort;
    headBytes = head.bytes;
    prefixBytes = utf8PrefixOfUnits(line, 3).bytes;
  }
  prefix = line.substr(0, prefixBytes);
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

// Where a value holds CR or LF, its copy is abandoned and the flattened value written instead.
constexpr std::size_t kLineBreak = static_cast<std::size_t>(-1);

// Copies a value and counts its UTF-16 code units in the same pass, eight bytes at a time: a
// word of ASCII at or above 0x0E (CR and LF lie below) needs nothing more than its size.
std::size_t copyCounted(char* to, std::string_view value) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto hasByte = [](std::uint64_t w, unsigned char c) {
    std::uint64_t v = w ^ (kOnes * c);
    return ((v - kOnes) & ~v & kHigh) != 0;
  };
  const char* from = value.data();
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, from + i, 8);
    std::memcpy(to + i, &w, 8);
    // Set when some byte is below 0x0E or above 0x7F.
    if ((((w - kOnes * 0x0E) & ~w) | w) & kHigh) {
      if (hasByte(w, '\n') || hasByte(w, '\r')) return kLineBreak;
      units += utf16UnitsOfWord(w);
    } else {
      units += 8;
    }
  }
  for (; i < value.size(); ++i) {
    auto b = static_cast<unsigned char>(from[i]);
    if (b == '\n' || b == '\r') return kLineBreak;
    to[i] = from[i];
    units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return units;
}

// Every CR LF, CR or LF becomes one space; returns the bytes written (never more than read).
std::size_t copyFlattened(char* to, std::string_view value) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    to[n++] = (value[i] == '\r' || value[i] == '\n') ? ' ' : value[i];
  }
  return n;
}

struct WrittenLine {
  std::size_t units = 0;  // the line's length; above kMaxGdtLineLength the line must not be kept
  std::size_t bytes = 0;
};

// Writes one line at `to`, which has room for 5 + key + value bytes. `valueUnits` is the
// value's count where the caller knows it (then the value holds no line break), else kLineBreak.
WrittenLine writeLine(char* to, std::string_view key, std::string_view value, std::size_t valueUnits) {
  char* p = to + 3;
  // Field ids have four characters: a fixed-size copy is a single move.
  if (key.size() == 4) {
    std::memcpy(p, key.data(), 4);
  } else if (!key.empty()) {
    std::memcpy(p, key.data(), key.size());
  }
  p += key.size();
  std::size_t valueBytes = value.size();
  if (valueUnits == kLineBreak) {
    valueUnits = copyCounted(p, value);
    if (valueUnits == kLineBreak) {
      valueBytes = copyFlattened(p, value);
      valueUnits = utf16Length(std::string_view(p, valueBytes));
    }
  } else if (valueBytes != 0) {
    std::memcpy(p, value.data(), valueBytes);
  }
  WrittenLine line{9 + valueUnits, 3 + key.size() + valueBytes + 2};
  to[0] = static_cast<char>('0' + line.units / 100 % 10);
  to[1] = static_cast<char>('0' + line.units / 10 % 10);
  to[2] = static_cast<char>('0' + line.units % 10);
  p[valueBytes] = '\r';
  p[valueBytes + 1] = '\n';
  return line;
}

[[noreturn]] void throwTooLong(std::string_view key, std::string_view value) {
  throw GdtError("GDT line value is too long: " + std::string(key) + "=" + std::string(value));
}

std::size_t appendLine(std::string& out, std::string_view key, std::string_view value, std::size_t valueUnits) {
  const std::size_t at = out.size();
  out.resize(at + 5 + key.size() + value.size());
  WrittenLine line = writeLine(out.data() + at, key, value, valueUnits);
  if (line.units > kMaxGdtLineLength) {
    out.resize(at);
    throwTooLong(key, value);
  }
  out.resize(at + line.bytes);
  return line.units;
}

}  // namespace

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

GdtLineWriter::GdtLineWriter(std::string& out) : out_(out), size_(out.size()) { out_.resize(out_.capacity()); }

char* GdtLineWriter::room(std::size_t bytes) {
  if (out_.size() - size_ < bytes) {
    out_.resize(std::max(out_.size() * 2, size_ + bytes));
    out_.resize(out_.capacity());
  }
  return out_.data() + size_;
}

std::size_t GdtLineWriter::line(std::string_view key, std::string_view value) {
  WrittenLine line = writeLine(room(5 + key.size() + value.size()), key, value, kLineBreak);
  if (line.units > kMaxGdtLineLength) throwTooLong(key, value);
  size_ += line.bytes;
  return line.units;
}

std::size_t GdtLineWriter::countedLine(std::string_view key, std::string_view value, std::size_t valueUnits) {
  WrittenLine line = writeLine(room(5 + key.size() + value.size()), key, value, valueUnits);
  if (line.units > kMaxGdtLineLength) throwTooLong(key, value);
  size_ += line.bytes;
  return line.units;
}

void GdtLineWriter::finish() {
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
