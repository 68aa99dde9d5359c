#include "core/gdt/gdt_line.h"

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

// Room a line needs past its own bytes: values are copied in whole words of eight bytes.
constexpr std::size_t kSlack = 8;

// Up to seven bytes as a word in loadWord's order, the bytes past `n` zero. Two overlapping
// reads instead of a loop: most values (ids, codes, dates) are that short.
std::uint64_t loadShort(const char* p, std::size_t n) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i); };
  if (n >= 4) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 4; ++i) w |= byte(i) | byte(n - 4 + i);
    return w;
  }
  if (n == 0) return 0;
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// Copies a value to `to` (which has kSlack bytes of room past it) and counts its UTF-16 code
// units in the same pass, eight bytes at a time. Returns kLineBreak as soon as CR or LF turns up.
std::size_t copyCounted(char* to, std::string_view value) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto hasByte = [](std::uint64_t w, unsigned char c) {
    std::uint64_t v = w ^ (kOnes * c);
    return ((v - kOnes) & ~v & kHigh) != 0;
  };
  // A word of ASCII at or above 0x0E (CR and LF lie below) needs nothing more than its size.
  auto unitsOf = [&](std::uint64_t w) -> std::size_t {
    if (((((w - kOnes * 0x0E) & ~w) | w) & kHigh) == 0) return 8;
    if (hasByte(w, '\n') || hasByte(w, '\r')) return kLineBreak;
    return utf16UnitsOfWord(w);
  };
  const char* from = value.data();
  const std::size_t n = value.size();
  if (n < 8) {
    // The zero bytes past the value count one unit each and land in the slack.
    std::uint64_t w = loadShort(from, n);
    storeWord(to, w);
    std::size_t units = unitsOf(w);
    return units == kLineBreak ? kLineBreak : units - (8 - n);
  }
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = loadWord(from + i);
    storeWord(to + i, w);
    std::size_t u = unitsOf(w);
    if (u == kLineBreak) return kLineBreak;
    units += u;
  }
  if (i < n) {
    // The last eight bytes again, with the ones already counted shifted out (zeros shifted in).
    const std::size_t seen = 8 - (n - i);
    std::uint64_t w = loadWord(from + n - 8);
    storeWord(to + n - 8, w);
    std::size_t u = unitsOf(w >> (8 * seen));
    if (u == kLineBreak) return kLineBreak;
    units += u - seen;
  }
  return units;
}

// The three length digits of every length a line can have.
constexpr auto kLengthDigits = [] {
  std::array<std::array<char, 3>, kMaxGdtLineLength + 1> digits{};
  for (std::size_t n = 0; n <= kMaxGdtLineLength; ++n) {
    digits[n] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
  }
  return digits;
}();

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

// Writes one line at `to`, which has room for 5 + key + value + kSlack bytes. `valueUnits` is the
// value's count where the caller knows it (then the value holds no line break), else kLineBreak.
[[gnu::always_inline]] inline WrittenLine writeLine(char* to, std::string_view key, std::string_view value, std::size_t valueUnits) {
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
  if (line.units <= kMaxGdtLineLength) std::memcpy(to, kLengthDigits[line.units].data(), 3);
  p[valueBytes] = '\r';
  p[valueBytes + 1] = '\n';
  return line;
}

[[noreturn]] void throwTooLong(std::string_view key, std::string_view value) {
  throw GdtError("GDT line value is too long: " + std::string(key) + "=" + std::string(value));
}

std::size_t appendLine(std::string& out, std::string_view key, std::string_view value, std::size_t valueUnits) {
  const std::size_t at = out.size();
  out.resize(at + 5 + key.size() + value.size() + kSlack);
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

GdtLineWriter::GdtLineWriter(std::string& out, bool replace) : out_(out), size_(replace ? 0 : out.size()) {
  out_.resize(out_.capacity());
}

char* GdtLineWriter::room(std::size_t bytes) {
  if (out_.size() - size_ < bytes) {
    out_.resize(std::max(out_.size() * 2, size_ + bytes));
    out_.resize(out_.capacity());
  }
  return out_.data() + size_;
}

std::size_t GdtLineWriter::line(std::string_view key, std::string_view value) {
  WrittenLine line = writeLine(room(5 + key.size() + value.size() + kSlack), key, value, kLineBreak);
  if (line.units > kMaxGdtLineLength) throwTooLong(key, value);
  size_ += line.bytes;
  return line.units;
}

std::size_t GdtLineWriter::countedLine(std::string_view key, std::string_view value, std::size_t valueUnits) {
  WrittenLine line = writeLine(room(5 + key.size() + value.size() + kSlack), key, value, valueUnits);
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
