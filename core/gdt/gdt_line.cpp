#include "core/gdt/gdt_line.h"

#include "core/gdt/gdt_text.h"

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

// The UTF-16 length of a value and whether CR or LF occurs in it, in one pass. Eight bytes at
// a time: a word of ASCII above CR needs nothing more than its size.
struct ValueScan {
  std::size_t units = 0;
  bool lineBreak = false;
};

ValueScan scanValue(std::string_view value) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto hasByte = [](std::uint64_t w, unsigned char c) {
    std::uint64_t v = w ^ (kOnes * c);
    return ((v - kOnes) & ~v & kHigh) != 0;
  };
  ValueScan scan;
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, value.data() + i, 8);
    // Set when some byte is below 0x0E (CR and LF are) or above 0x7F.
    if ((((w - kOnes * 0x0E) & ~w) | w) & kHigh) {
      if (hasByte(w, '\n') || hasByte(w, '\r')) scan.lineBreak = true;
      if (w & kHigh) scan.units += utf16Length(value.substr(i, 8));
      else scan.units += 8;
    } else {
      scan.units += 8;
    }
  }
  for (; i < value.size(); ++i) {
    auto b = static_cast<unsigned char>(value[i]);
    if (b == '\n' || b == '\r') scan.lineBreak = true;
    scan.units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  }
  return scan;
}

// One resize and plain copies: fewer instructions than four appends.
void appendCounted(std::string& out, std::string_view key, std::string_view value, std::size_t units) {
  const std::size_t at = out.size();
  out.resize(at + 3 + key.size() + value.size() + 2);
  char* p = out.data() + at;
  p[0] = static_cast<char>('0' + units / 100);
  p[1] = static_cast<char>('0' + units / 10 % 10);
  p[2] = static_cast<char>('0' + units % 10);
  p += 3;
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  p += key.size();
  if (!value.empty()) std::memcpy(p, value.data(), value.size());
  p += value.size();
  p[0] = '\r';
  p[1] = '\n';
}

[[noreturn]] void throwTooLong(std::string_view key, std::string_view value) {
  throw GdtError("GDT line value is too long: " + std::string(key) + "=" + std::string(value));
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
  ValueScan scan = scanValue(value);
  if (!scan.lineBreak) {
    std::size_t units = 9 + scan.units;
    if (units > kMaxGdtLineLength) throwTooLong(key, value);
    appendCounted(out, key, value, units);
    return units;
  }
  std::string flattened;
  flattened.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    flattened += (value[i] == '\r' || value[i] == '\n') ? ' ' : value[i];
  }
  std::size_t units = 9 + utf16Length(flattened);
  if (units > kMaxGdtLineLength) throwTooLong(key, value);
  appendCounted(out, key, flattened, units);
  return units;
}

std::size_t appendCountedGdtLine(std::string& out, std::string_view key, std::string_view value,
                                 std::size_t valueUnits) {
  std::size_t units = 9 + valueUnits;
  if (units > kMaxGdtLineLength) throwTooLong(key, value);
  appendCounted(out, key, value, units);
  return units;
}

std::string serializeGdtLine(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + value.size() + 5);
  appendGdtLine(line, key, value);
  return line;
}

}  // namespace vx::core::gdt
