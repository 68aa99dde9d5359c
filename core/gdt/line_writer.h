#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/gdt/gdt_line.h"
#include "core/gdt/gdt_text.h"

// Writing the lines of a record. Kept inline: a record is a dozen or more short lines, and a
// call per line costs about as much as writing one.
namespace vx::core::gdt {

namespace line_detail {

// Every CR LF, CR or LF becomes one space; returns the bytes written (never more than read).
std::size_t copyFlattened(char* to, std::string_view value);

// Throws GdtError "GDT line value is too long: KEY=VALUE".
[[noreturn]] void throwTooLong(std::string_view key, std::string_view value);

// Where a value holds CR or LF, its copy is abandoned and the flattened value written instead.
inline constexpr std::size_t kLineBreak = static_cast<std::size_t>(-1);

// Room a line needs past its own bytes: values are copied in whole words of eight bytes.
inline constexpr std::size_t kSlack = 8;

// Up to seven bytes as a word in loadWord's order, the bytes past `n` zero. Two overlapping
// reads instead of a loop: most values (ids, codes, dates) are that short.
inline std::uint64_t loadShort(const char* p, std::size_t n) {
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
// A copy, a search for CR and LF and a count one after another write records about twice as
// slowly, beyond the writer's target (bench/README.md, gdt_bench); result_record_fuzz holds
// every line against plain code (tests/fuzz/reference_gdt_text.h).
inline std::size_t copyCounted(char* to, std::string_view value) {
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
inline constexpr auto kLengthDigits = [] {
  std::array<std::array<char, 3>, kMaxGdtLineLength + 1> digits{};
  for (std::size_t n = 0; n <= kMaxGdtLineLength; ++n) {
    digits[n] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
  }
  return digits;
}();

struct WrittenLine {
  std::size_t units = 0;  // the line's length; above kMaxGdtLineLength the line must not be kept
  std::size_t bytes = 0;
};

// Writes one line at `to`, which has room for 5 + key + value + kSlack bytes. `valueUnits` is the
// value's count where the caller knows it (then the value holds no line break), else kLineBreak.
inline WrittenLine writeLine(char* to, std::string_view key, std::string_view value, std::size_t valueUnits) {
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

}  // namespace line_detail

// Writes the lines of a record straight into a string's storage: while it writes, the string
// stands at its full capacity and the written length is kept apart, so a line costs neither a
// resize nor zero-filling of its own. The string is cut to the written length by finish() or,
// at the latest, when the writer goes away (also when a line throws: the lines before it stay).
class GdtLineWriter {
 public:
  // Appends after the string's current content, or with `replace` writes over it from the
  // start (then the old content is not zero-filled first).
  explicit GdtLineWriter(std::string& out, bool replace = false);
  GdtLineWriter(const GdtLineWriter&) = delete;
  GdtLineWriter& operator=(const GdtLineWriter&) = delete;
  ~GdtLineWriter() { finish(); }

  // As appendGdtLine and appendCountedGdtLine.
  std::size_t line(std::string_view key, std::string_view value) {
    return commit(line_detail::writeLine(room(5 + key.size() + value.size() + line_detail::kSlack), key, value,
                                         line_detail::kLineBreak),
                  key, value);
  }
  std::size_t countedLine(std::string_view key, std::string_view value, std::size_t valueUnits) {
    return commit(line_detail::writeLine(room(5 + key.size() + value.size() + line_detail::kSlack), key, value,
                                         valueUnits),
                  key, value);
  }

  // The text written so far (valid until the next line).
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  void finish();

 private:
  char* room(std::size_t bytes) { return capacity_ - size_ >= bytes ? data_ + size_ : grow(bytes); }
  char* grow(std::size_t bytes);
  std::size_t commit(line_detail::WrittenLine line, std::string_view key, std::string_view value) {
    if (line.units > kMaxGdtLineLength) line_detail::throwTooLong(key, value);
    size_ += line.bytes;
    return line.units;
  }

  std::string& out_;
  char* data_;  // the string's storage and its size, kept here while writing
  std::size_t capacity_;
  std::size_t size_;
  bool open_ = true;
};

}  // namespace vx::core::gdt
