#include "core/gdt/result_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/gdt/device_code.h"
#include "core/gdt/gdt_date.h"
#include "core/gdt/gdt_line.h"
#include "core/gdt/gdt_text.h"
#include "core/gdt/line_writer.h"

namespace vx::core::gdt {

namespace {

// Wrapping a finding word by word (the end of wrapLines) is the plain way; alone it makes writing
// a record several times slower than the record writer may be (bench/README.md, gdt_bench), so
// the usual prose takes the shortcuts below. result_record_fuzz holds the result against a plain
// wrap (tests/fuzz/reference_gdt_text.h).

// The UTF-16 length of a finding, and whether it is plain prose: its only white space is
// single blanks and its words all fit a line. One pass, eight bytes at a time wherever a word
// holds no control character and no byte that can start white space outside ASCII.
struct ProseScan {
  std::size_t units = 0;
  bool plain = true;
};

ProseScan scanProse(std::string_view text, std::size_t maxLen) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Bit 7 of each of the first n bytes.
  static constexpr std::uint64_t kFirstBytes[9] = {
      0, 0x80, 0x8080, 0x808080, 0x80808080, 0x8080808080, 0x808080808080, 0x80808080808080, kHigh};
  auto hasByte = [](std::uint64_t w, unsigned char c) {
    std::uint64_t v = w ^ (kOnes * c);
    return ((v - kOnes) & ~v & kHigh) != 0;
  };
  auto count = [](std::uint64_t marks) {
    return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101ULL) >> 56);
  };
  std::size_t units = 0;
  std::size_t wordStart = 0;  // the count where the current word began
  bool plain = true;
  bool afterBlank = true;
  auto byteAt = [&](std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t u = ((b & 0xC0) != 0x80) + (b >= 0xF0);
    if (b == ' ') {
      plain = plain && !afterBlank && units - wordStart <= maxLen;
      units += u;
      wordStart = units;
      afterBlank = true;
      return;
    }
    if (gdtWhiteSpaceAt(text, i) != 0) plain = false;
    units += u;
    afterBlank = false;
  };
  // A word between two blanks of one eight-byte step is never looked at on its own: it has at
  // most six bytes and so at most twelve units, so narrower lines take the byte path.
  const bool wide = maxLen >= 12;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t w = loadWord(text.data() + i);
    // Bit 7 of each blank byte, exactly (no borrow between the bytes).
    const std::uint64_t v = w ^ (kOnes * ' ');
    const std::uint64_t blanks = ~(((v & ~kHigh) + ~kHigh) | v | ~kHigh);
    const std::size_t first = static_cast<std::size_t>(std::countr_zero(blanks)) / 8;          // 8: none
    const std::size_t afterLast = static_cast<std::size_t>(71 - std::countl_zero(blanks)) / 8;  // 0: none
    // Two blanks side by side, here or across the previous word.
    const bool doubleBlank = (blanks & (blanks << 8)) != 0 || (afterBlank && (blanks & 0x80) != 0);
    const bool control = (((w - kOnes * 0x20) & ~w) & kHigh) != 0;  // some byte below 0x20
    if (!wide || control) {
      for (std::size_t j = i; j < i + 8; ++j) byteAt(j);
    } else if ((w & kHigh) == 0) {
      // Printable ASCII, the usual word: a byte is a unit.
      plain = plain && !doubleBlank && units + first - wordStart <= maxLen;
      wordStart = blanks != 0 ? units + afterLast : wordStart;
      afterBlank = (blanks >> 63) != 0;
      units += 8;
    } else if (!(hasByte(w, 0xC2) || hasByte(w, 0xE1) || hasByte(w, 0xE2) || hasByte(w, 0xE3) ||
                             hasByte(w, 0xEF))) {
      // Letters outside ASCII but nothing that can start white space. Bit 7 of each byte's
      // share of the count: every byte but a continuation byte, and once more for a four-byte lead.
      const std::uint64_t starts = ~(w & ~(w << 1)) & kHigh;
      const std::uint64_t fours = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
      auto unitsIn = [&](std::uint64_t bytes) { return count(starts & bytes) + count(fours & bytes); };
      plain = plain && !doubleBlank && units + unitsIn(kFirstBytes[first]) - wordStart <= maxLen;
      wordStart = blanks != 0 ? units + unitsIn(kFirstBytes[afterLast]) : wordStart;
      afterBlank = (blanks >> 63) != 0;
      units += unitsIn(kHigh);
    } else {
      for (std::size_t j = i; j < i + 8; ++j) byteAt(j);
    }
    // Once it is not prose only the count is left to take.
    if (!plain) return {units + utf16Length(text.substr(i + 8)), false};
  }
  for (; i < text.size(); ++i) byteAt(i);
  return {units, plain && units - wordStart <= maxLen};
}

// The usual finding: prose of single blanks between words that fit a line, in characters that
// take one byte or a well-formed two-byte sequence (one UTF-16 unit each either way). For such
// text the count of the cut window and each line's own count agree, so one pass finds every cut
// the general rules would make. The lines are emitted only once the whole text has passed, so
// anything else (false) can still take the general way from the start.
template <typename Emit>
bool wrapPlainProse(std::string_view text, std::size_t maxLen, Emit& emit) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto equal = [](std::uint64_t w, unsigned char c) {  // bit 7 of each byte equal to c, exactly
    std::uint64_t v = w ^ (kOnes * c);
    return ~(((v & ~kHigh) + ~kHigh) | v | ~kHigh);
  };
  auto count = [](std::uint64_t marks) {
    return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101ULL) >> 56);
  };
  auto isLead = [](unsigned char b) { return (b & 0xE0) == 0xC0; };

  constexpr std::size_t kMaxLines = 64;
  std::array<std::size_t, kMaxLines> cutAt;     // byte of the blank that ends each line
  std::array<std::size_t, kMaxLines> cutUnits;  // that line's count
  std::size_t lines = 0;
  std::size_t chars = 0;           // characters before the current byte
  std::size_t lineStart = 0;       // first byte of the current line
  std::size_t lineStartChars = 0;  // and the count there
  unsigned char prev = 0;

  // A character starts at byte j: a cut falls before the first character past the width, at
  // that character when it is a blank, else at the last blank before it.
  auto startChar = [&](std::size_t j, bool blank) {
    if (chars - lineStartChars == maxLen) {
      std::size_t cut = j;
      std::size_t cutChars = chars;
      if (!blank) {
        cut = text.rfind(' ', j - 1);
        if (cut == std::string_view::npos || cut < lineStart) return false;  // a word longer than a line
        cutChars -= 1;  // the blank itself
        for (std::size_t k = cut + 1; k < j; ++k) cutChars -= (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
      }
      if (lines == kMaxLines) return false;
      cutAt[lines] = cut;
      cutUnits[lines] = cutChars - lineStartChars;
      ++lines;
      lineStart = cut + 1;
      lineStartChars = cutChars + 1;
    }
    ++chars;
    return true;
  };
  auto byteAt = [&](std::size_t j) {
    auto b = static_cast<unsigned char>(text[j]);
    const unsigned char before = prev;
    prev = b;
    if (b < 0x20) return false;
    if ((b & 0xC0) == 0x80) return isLead(before) && !(before == 0xC2 && b == 0xA0);  // no-break space
    if (isLead(before) || (b >= 0x80 && !isLead(b))) return false;
    if (b == ' ' && before == ' ') return false;
    return startChar(j, b == ' ');
  };

  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t w = loadWord(text.data() + i);
    const std::uint64_t blanks = equal(w, ' ');
    if ((blanks & ((blanks << 8) | (prev == ' ' ? 0x80 : 0))) != 0) return false;  // two blanks side by side
    std::size_t blockChars = 8;
    if (((((w - kOnes * 0x20) & ~w) | w) & kHigh) != 0) {
      // Not printable ASCII throughout: no control character, and letters outside ASCII only
      // as well-formed two-byte sequences other than the no-break space.
      const std::uint64_t cont = w & ~(w << 1) & kHigh;
      const std::uint64_t lead = w & (w << 1) & ~(w << 2) & kHigh;
      const bool control = (((w - kOnes * 0x20) & ~w) & kHigh) != 0;
      if (control || (w & (w << 1) & (w << 2) & kHigh) != 0 || cont != ((lead << 8) | (isLead(prev) ? 0x80 : 0)) ||
          (equal(w, 0xA0) & ((equal(w, 0xC2) << 8) | (prev == 0xC2 ? 0x80 : 0))) != 0) {
        return false;
      }
      blockChars = 8 - count(cont);
    } else if (isLead(prev)) {
      return false;
    }
    if (chars - lineStartChars + blockChars > maxLen) {
      // A cut falls in this step: byte by byte.
      for (std::size_t j = i; j < i + 8; ++j) {
        if (!byteAt(j)) return false;
      }
      continue;
    }
    chars += blockChars;
    prev = static_cast<unsigned char>(w >> 56);
  }
  for (; i < text.size(); ++i) {
    if (!byteAt(i)) return false;
  }
  if (isLead(prev)) return false;

  std::size_t start = 0;
  for (std::size_t k = 0; k < lines; ++k) {
    emit(text.substr(start, cutAt[k] - start), cutUnits[k]);
    start = cutAt[k] + 1;
  }
  emit(text.substr(start), chars - lineStartChars);
  return true;
}

// No count is known for the line: the writer counts it and flattens any line break.
constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);

// Calls `emit` with every wrapped line of a finding and its UTF-16 length where that is
// already known (then the line holds no CR or LF), else kUncounted.
template <typename Emit>
void wrapLines(std::string_view text, std::size_t maxLen, Emit&& emit) {
  if (maxLen == 0) maxLen = 1;
  // Plain prose has no line break inside, and those around it are trimmed away anyway: no need
  // to look for one to join first.
  if (std::string_view trimmed = trimGdtWhiteSpace(text); trimmed.size() > maxLen && wrapPlainProse(trimmed, maxLen, emit)) {
    return;
  }
  std::string joined;
  if (text.find('\n') != std::string_view::npos) {
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      joined += text[i] == '\n' ? ' ' : text[i];
    }
    text = joined;
  }
  text = trimGdtWhiteSpace(text);
  if (text.empty()) return;
  if (text.size() <= maxLen) {
    emit(text, kUncounted);
    return;
  }
  ProseScan scan = scanProse(text, maxLen);
  std::size_t remaining = scan.units;
  if (remaining <= maxLen) {
    emit(text, kUncounted);
    return;
  }
  if (scan.plain) {
    // Words of at most maxLen characters with single blanks between them: every line is a
    // stretch of the text itself, ending before the last blank that still fits.
    while (remaining > maxLen) {
      Utf8Prefix window = utf8PrefixOfUnits(text, maxLen);
      std::size_t cut = window.bytes < text.size() && text[window.bytes] == ' ' ? window.bytes
                                                                                : text.rfind(' ', window.bytes - 1);
      // A stray continuation byte counts as a character in the window but not in the word's own
      // count, so such a word can overrun the window with no blank before it: the word-by-word
      // path below takes over from there (cutting here would never end).
      if (cut == std::string_view::npos) break;
      std::string_view line = text.substr(0, cut);
      // Counted afresh: the window's own count treats a malformed sequence as one character.
      std::size_t lineUnits = utf16Length(line);
      emit(line, lineUnits);
      remaining -= lineUnits + 1;
      text.remove_prefix(cut + 1);
    }
    if (remaining <= maxLen) {
      emit(text, remaining);
      return;
    }
  }

  // Not thread-local: a thread-local object with a destructor is freed twice at thread exit by
  // MinGW's emulated TLS. Once per finding, this allocation does not show.
  std::string line;
  line.reserve(maxLen * 4);
  std::size_t lineUnits = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t ws = gdtWhiteSpaceAt(text, pos);
    if (ws != 0) {
      pos += ws;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && gdtWhiteSpaceAt(text, end) == 0) {
      end = std::min(text.size(), end + utf8SequenceLength(static_cast<unsigned char>(text[end])));
    }
    std::string_view word = text.substr(pos, end - pos);
    pos = end;
    std::size_t units = utf16Length(word);
    if (units > maxLen) {
      if (!line.empty()) emit(std::string_view(line), kUncounted);
      while (units > maxLen) {
        Utf8Prefix piece = utf8PrefixOfUnits(word, maxLen);
        if (piece.bytes == 0) piece = utf8PrefixOfUnits(word, 2);  // a width of 1 cannot hold a pair
        emit(word.substr(0, piece.bytes), kUncounted);
        word.remove_prefix(piece.bytes);
        units -= piece.units;
      }
      line.assign(word);
      lineUnits = units;
    } else if (line.empty()) {
      line.assign(word);
      lineUnits = units;
    } else if (lineUnits + 1 + units <= maxLen) {
      line += ' ';
      line.append(word);
      lineUnits += 1 + units;
    } else {
      emit(std::string_view(line), kUncounted);
      line.assign(word);
      lineUnits = units;
    }
  }
  if (!line.empty()) emit(std::string_view(line), kUncounted);
}

// Ids such as "URO-13" or "ab_12": letters, separators, then the number.
std::optional<std::string_view> lettersSeparatorDigits(std::string_view id) {
  std::size_t pos = 0;
  while (pos < id.size() && ((id[pos] >= 'A' && id[pos] <= 'Z') || (id[pos] >= 'a' && id[pos] <= 'z'))) ++pos;
  if (pos == 0) return std::nullopt;
  std::size_t separators = pos;
  while (pos < id.size()) {
    if (id[pos] == '-' || id[pos] == '_' || id[pos] == '/') {
      ++pos;
    } else if (std::size_t ws = gdtWhiteSpaceAt(id, pos)) {
      pos += ws;
    } else {
      break;
    }
  }
  if (pos == separators) return std::nullopt;
  std::string_view digits = id.substr(pos);
  if (!isAllDigits(digits)) return std::nullopt;
  return digits;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the 8100 line and its digits stand in a record.
constexpr std::size_t kLengthLineAt = 13;
constexpr std::size_t kLengthDigitsAt = 20;

}  // namespace

std::vector<std::string> wrapGdtText(std::string_view text, std::size_t maxLen) {
  std::vector<std::string> lines;
  wrapLines(text, maxLen, [&](std::string_view line, std::size_t) { lines.emplace_back(line); });
  return lines;
}

namespace {

// The writer's form: views instead of optionals, which would be passed through memory.
std::string numericPatientId(std::string_view id, const std::string_view* receiverId) {
  if (id.empty()) return "";
  std::string_view trimmed = trimGdtWhiteSpace(id);
  if (trimmed.empty() || isAllDigits(trimmed)) return std::string(trimmed);
  if (auto digits = lettersSeparatorDigits(trimmed)) return std::string(*digits);
  bool tomedo = receiverId && UpperCased(*receiverId).view().find("TOMEDO") != std::string_view::npos;
  if (!tomedo) return std::string(trimmed);
  if (isDigit(trimmed.back())) {
    std::size_t start = trimmed.size();
    while (start > 0 && isDigit(trimmed[start - 1])) --start;
    return std::string(trimmed.substr(start));
  }
  std::string digits;
  for (char c : trimmed) {
    if (isDigit(c)) digits += c;
  }
  return digits.empty() ? std::string(trimmed) : digits;
}

}  // namespace

std::string extractNumericPatientId(std::optional<std::string_view> id, std::optional<std::string_view> receiverId) {
  if (!id) return "";
  return numericPatientId(*id, receiverId ? &*receiverId : nullptr);
}

namespace {

std::string_view charsetCode(std::optional<std::string_view> encoding) {
  if (!encoding) return "2";
  UpperCased label(*encoding);
  std::string_view upper = label.view();
  if (upper.find("UTF") != std::string_view::npos) return "4";
  if (upper.find("8859") != std::string_view::npos || upper.find("1252") != std::string_view::npos ||
      upper.find("WINDOWS") != std::string_view::npos) {
    return "3";
  }
  return "2";
}

}  // namespace

std::string gdtCharsetCode(std::optional<std::string_view> encoding) { return std::string(charsetCode(encoding)); }

std::size_t gdtRecordLength(std::size_t base) {
  auto digits = [](std::size_t n) {
    std::size_t d = 1;
    while (n >= 10) {
      n /= 10;
      ++d;
    }
    return d;
  };
  std::size_t total = base + 15;
  for (int pass = 0; pass < 5; ++pass) {
    std::size_t candidate = base + 9 + digits(total);
    if (candidate == total) break;
    total = candidate;
  }
  return total;
}

void serializeGdt6310(std::string& out, const PvsPatientContext& patient, std::string_view senderId,
                      std::string_view receiverId, const GdtTreatmentPayload& treatment,
                      std::optional<std::string_view> deviceCode, std::optional<std::string_view> encoding,
                      std::string_view version, const Clock& clock) {
  const std::string_view receiver = patient.senderId && !patient.senderId->empty() ? std::string_view(*patient.senderId)
                                    : !receiverId.empty()                          ? receiverId
                                                                                   : kDefaultReceiverId;
  const std::string_view sender = !senderId.empty() ? senderId : kDefaultSenderId;

  // A record that fails leaves nothing half-written behind.
  try {
    GdtLineWriter body(out, true);
    // The 8100 line starts with three placeholder digits; gdtRecordLength adds its length
    // once the other lines are counted.
    std::size_t base = body.countedLine("8000", "6310", 4);
    body.countedLine("8100", "000", 3);
    base += body.line("8315", receiver);
    base += body.line("8316", sender);
    base += body.line("9218", version.empty() ? std::string_view(kDefaultGdtVersion) : version);
    base += body.countedLine("9206", charsetCode(encoding), 1);
    if (std::string id = numericPatientId(patient.id, &receiver); !id.empty()) base += body.line("3000", id);
    if (!patient.lastName.empty()) base += body.line("3101", patient.lastName);
    if (!patient.firstName.empty()) base += body.line("3102", patient.firstName);
    if (!patient.dateOfBirth.empty()) base += body.line("3103", formatGdtDateText(patient.dateOfBirth, clock));
    if (!switchIsYes(treatment.omitDate) && switchIsYes(treatment.includeDate) && treatment.date &&
        !treatment.date->empty()) {
      base += body.line("6200", formatGdtDateText(*treatment.date, clock));
    }

    auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    base += body.line("8402", resolveExportDeviceCode(deviceCode, view(treatment.deviceCode),
                                                      view(patient.deviceCode), receiver, true));

    // Findings: the treatment's own, else those of its sections, else its summary or report
    // text line by line, else the default text.
    std::size_t findingLines = 0;
    auto writeFinding = [&](std::string_view finding) {
      wrapLines(finding, kFindingWidth, [&](std::string_view line, std::size_t units) {
        base += units == kUncounted ? body.line("6228", line) : body.countedLine("6228", line, units);
        ++findingLines;
      });
    };
    auto writeList = [&](const GdtTextList& list) {
      if (!list) return;
      for (const std::string& entry : *list) {
        if (!trimGdtWhiteSpace(entry).empty()) writeFinding(entry);
      }
    };
    writeList(treatment.findings);
    if (findingLines == 0 && treatment.sections) {
      for (const GdtSectionPayload& section : *treatment.sections) writeList(section.findings);
    }
    if (findingLines == 0) {
      const std::optional<std::string>& report =
          treatment.summary && !treatment.summary->empty() ? treatment.summary : treatment.reportText;
      if (report) {
        std::string_view rest = *report;
        while (!rest.empty()) {
          std::size_t lf = rest.find('\n');
          std::string_view line = rest.substr(0, lf);
          rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
          if (!trimGdtWhiteSpace(line).empty()) writeFinding(trimGdtWhiteSpace(line));
        }
      }
    }
    if (findingLines == 0) writeFinding(kDefaultFinding);

    if (treatment.billingCodes) {
      for (const std::string& code : *treatment.billingCodes) {
        if (!code.empty()) base += body.line("6220", code);
      }
    }
    if (treatment.diagnoses && !switchIsNo(treatment.includeIcdCodes) && !switchIsYes(treatment.omitIcdCodes)) {
      for (const std::string& diagnosis : *treatment.diagnoses) {
        if (!diagnosis.empty()) base += body.line("6221", diagnosis);
      }
    }

    // The 8100 line was written with three digits; the real length rarely has another count.
    std::size_t length = gdtRecordLength(base);
    if (length >= 100 && length <= 999) {
      char* digits = body.data() + kLengthDigitsAt;
      digits[0] = static_cast<char>('0' + length / 100);
      digits[1] = static_cast<char>('0' + length / 10 % 10);
      digits[2] = static_cast<char>('0' + length % 10);
      body.finish();
    } else {
      body.finish();
      out.replace(kLengthLineAt, 12, serializeGdtLine("8100", std::to_string(length)));
    }
  } catch (...) {
    out.clear();
    throw;
  }
}

std::string serializeGdt6310(const PvsPatientContext& patient, std::string_view senderId, std::string_view receiverId,
                             const GdtTreatmentPayload& treatment, std::optional<std::string_view> deviceCode,
                             std::optional<std::string_view> encoding, std::string_view version, const Clock& clock) {
  std::string record;
  // Most records take a few hundred bytes: one allocation.
  record.reserve(512);
  serializeGdt6310(record, patient, senderId, receiverId, treatment, deviceCode, encoding, version, clock);
  return record;
}

}  // namespace vx::core::gdt
