#include "core/gdt/result_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/gdt/device_code.h"
#include "core/gdt/gdt_date.h"
#include "core/gdt/gdt_line.h"
#include "core/gdt/gdt_text.h"

namespace vx::core::gdt {

namespace {

// The UTF-16 length of a finding, and whether it is plain prose: its only white space is
// single blanks and its words all fit a line. One pass, eight bytes at a time where a word of
// printable ASCII (0x21..0x7F) can be taken whole.
struct ProseScan {
  std::size_t units = 0;
  bool plain = true;
};

ProseScan scanProse(std::string_view text, std::size_t maxLen) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  ProseScan scan;
  std::size_t wordUnits = 0;
  bool afterBlank = true;
  auto byteAt = [&](std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t u = ((b & 0xC0) != 0x80) + (b >= 0xF0);
    scan.units += u;
    if (!scan.plain) return;
    if (b == ' ') {
      if (afterBlank) scan.plain = false;
      afterBlank = true;
      wordUnits = 0;
      return;
    }
    if (gdtWhiteSpaceAt(text, i) != 0) {
      scan.plain = false;
      return;
    }
    afterBlank = false;
    wordUnits += u;
    if (wordUnits > maxLen) scan.plain = false;
  };
  std::size_t i = 0;
  // A word of ASCII without control characters: only its blanks need looking at. Narrow
  // lines take the byte path, where a word shorter than eight bytes can already be too long.
  const bool wide = maxLen >= 8;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // Set when some byte is below 0x20 or above 0x7F.
    if (!wide || !scan.plain || ((((w - kOnes * 0x20) & ~w) | w) & kHigh) != 0) {
      for (std::size_t j = i; j < i + 8; ++j) byteAt(j);
      continue;
    }
    scan.units += 8;
    // Bit 7 of each blank byte, exactly (no borrow between the bytes).
    std::uint64_t v = w ^ (kOnes * ' ');
    std::uint64_t blanks = ~(((v & ~kHigh) + ~kHigh) | v | ~kHigh);
    if (blanks == 0) {
      afterBlank = false;
      wordUnits += 8;
      if (wordUnits > maxLen) scan.plain = false;
      continue;
    }
    // Two blanks side by side, here or across the previous word.
    if ((blanks & (blanks << 8)) != 0 || (afterBlank && (blanks & 0x80) != 0)) {
      scan.plain = false;
      continue;
    }
    std::size_t first = static_cast<std::size_t>(__builtin_ctzll(blanks)) / 8;
    std::size_t last = static_cast<std::size_t>(63 - __builtin_clzll(blanks)) / 8;
    if (wordUnits + first > maxLen) {
      scan.plain = false;
      continue;
    }
    wordUnits = 7 - last;
    afterBlank = last == 7;
  }
  for (; i < text.size(); ++i) byteAt(i);
  return scan;
}

// No count is known for the line: the writer counts it and flattens any line break.
constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);

// Calls `emit` with every wrapped line of a finding and its UTF-16 length where that is
// already known (then the line holds no CR or LF), else kUncounted.
template <typename Emit>
void wrapLines(std::string_view text, std::size_t maxLen, Emit&& emit) {
  if (maxLen == 0) maxLen = 1;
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
      std::string_view line = text.substr(0, cut);
      // Counted afresh: the window's own count treats a malformed sequence as one character.
      std::size_t lineUnits = utf16Length(line);
      emit(line, lineUnits);
      remaining -= lineUnits + 1;
      text.remove_prefix(cut + 1);
    }
    emit(text, remaining);
    return;
  }

  // Reused between calls: findings are wrapped one after another on one thread.
  thread_local std::string line;
  line.clear();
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

std::string extractNumericPatientId(std::optional<std::string_view> id, std::optional<std::string_view> receiverId) {
  if (!id || id->empty()) return "";
  std::string_view trimmed = trimGdtWhiteSpace(*id);
  if (trimmed.empty() || isAllDigits(trimmed)) return std::string(trimmed);
  if (auto digits = lettersSeparatorDigits(trimmed)) return std::string(*digits);
  bool tomedo = receiverId && toUpperUnicode(*receiverId).find("TOMEDO") != std::string::npos;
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

std::string gdtCharsetCode(std::optional<std::string_view> encoding) {
  if (!encoding) return "2";
  std::string upper = toUpperUnicode(*encoding);
  if (upper.find("UTF") != std::string::npos) return "4";
  if (upper.find("8859") != std::string::npos || upper.find("1252") != std::string::npos ||
      upper.find("WINDOWS") != std::string::npos) {
    return "3";
  }
  return "2";
}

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

std::string serializeGdt6310(const PvsPatientContext& patient, std::string_view senderId, std::string_view receiverId,
                             const GdtTreatmentPayload& treatment, std::optional<std::string_view> deviceCode,
                             std::optional<std::string_view> encoding, std::string_view version, const Clock& clock) {
  const std::string_view receiver = patient.senderId && !patient.senderId->empty() ? std::string_view(*patient.senderId)
                                    : !receiverId.empty()                          ? receiverId
                                                                                   : kDefaultReceiverId;
  const std::string_view sender = !senderId.empty() ? senderId : kDefaultSenderId;

  std::string body;
  body.reserve(512);
  body.append("01380006310\r\n0128100000\r\n");
  std::size_t base = 13;  // the 8000 line
  base += appendGdtLine(body, "8315", receiver);
  base += appendGdtLine(body, "8316", sender);
  base += appendGdtLine(body, "9218", version.empty() ? std::string_view(kDefaultGdtVersion) : version);
  base += appendGdtLine(body, "9206", gdtCharsetCode(encoding));
  if (std::string id = extractNumericPatientId(patient.id, receiver); !id.empty()) base += appendGdtLine(body, "3000", id);
  if (!patient.lastName.empty()) base += appendGdtLine(body, "3101", patient.lastName);
  if (!patient.firstName.empty()) base += appendGdtLine(body, "3102", patient.firstName);
  if (!patient.dateOfBirth.empty()) base += appendGdtLine(body, "3103", formatGdtDate(patient.dateOfBirth, clock));
  if (!switchIsYes(treatment.omitDate) && switchIsYes(treatment.includeDate) && treatment.date &&
      !treatment.date->empty()) {
    base += appendGdtLine(body, "6200", formatGdtDate(*treatment.date, clock));
  }

  auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  base += appendGdtLine(body, "8402",
                        resolveExportDeviceCode(deviceCode, view(treatment.deviceCode), view(patient.deviceCode),
                                                receiver, true));

  // Findings: the treatment's own, else those of its sections, else its summary or report
  // text line by line, else the default text.
  std::size_t findingLines = 0;
  auto writeFinding = [&](std::string_view finding) {
    wrapLines(finding, kFindingWidth, [&](std::string_view line, std::size_t units) {
      base += units == kUncounted ? appendGdtLine(body, "6228", line) : appendCountedGdtLine(body, "6228", line, units);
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
      if (!code.empty()) base += appendGdtLine(body, "6220", code);
    }
  }
  if (treatment.diagnoses && !switchIsNo(treatment.includeIcdCodes) && !switchIsYes(treatment.omitIcdCodes)) {
    for (const std::string& diagnosis : *treatment.diagnoses) {
      if (!diagnosis.empty()) base += appendGdtLine(body, "6221", diagnosis);
    }
  }

  // The 8100 line was written with three digits; the real length rarely has another count.
  std::string length = std::to_string(gdtRecordLength(base));
  if (length.size() == 3) {
    body.replace(kLengthDigitsAt, 3, length);
  } else {
    body.replace(kLengthLineAt, 12, serializeGdtLine("8100", length));
  }
  return body;
}

}  // namespace vx::core::gdt
