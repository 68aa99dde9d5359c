/*
 * Reads a patient-data record line by line into a PvsPatientContext and its attachment paths, and
 * converts the patient block to and from JSON. parseGdt6301 splits the text on LF, takes a fast
 * path for lines that start with three digits and four ASCII bytes, and dispatches on the
 * four-character field id packed into one integer. Names go through sanitizeName, patient numbers
 * through takePatientNumber and gender through genderOf. Header fields are held as views and
 * copied out only after the last line, so a missing field keeps its default and a later occurrence
 * overwrites an earlier one.
 */
#include "core/gdt/patient_record.h"

#include <cstdint>
#include <cstring>

#include "core/gdt/gdt_date.h"
#include "core/gdt/gdt_line.h"
#include "core/gdt/gdt_text.h"
#include "core/gdt/json_text.h"

namespace vx::core::gdt {

namespace {

// The repair itself takes a plain view: an optional passed by value goes through memory, and
// reading it back right after the caller wrote it stalls every call on the reader's path.
std::string sanitizeName(std::string_view s) {
  if (s.empty()) return "";
  // Most names need no repair, also most with letters outside ASCII: a repair starts at a quote
  // or at one of the two-byte sequences below, so a plain name is copied trimmed in one piece.
  auto repairAt = [&](std::size_t i) {
    char c = s[i];
    if (c == '"' || c == '\'') return true;
    // A lead byte in the last position has no second byte, so it cannot start a repair.
    if (i + 1 >= s.size()) return false;
    char next = s[i + 1];
    if (c == '\xC2') return next == '\xAB' || next == '\xBB';
    if (c == '\xC3') {
      return next == '\x9A' || next == '\x9E' || next == '\x9B' || next == '\x94' || next == '\x93' || next == '\xBE';
    }
    return false;
  };
  bool repair = false;
  // The scan stops at the first position that needs repair.
  for (std::size_t i = 0; i < s.size() && !repair; ++i) repair = repairAt(i);
  if (!repair) return std::string(trimGdtWhiteSpace(s));
  // The text between two repairs is copied as one piece.
  std::string out;
  out.reserve(s.size());
  // copied is the index of the first byte not yet appended; flush appends the bytes from copied up
  // to upTo and is only called with upTo at or past copied.
  std::size_t copied = 0;
  auto flush = [&](std::size_t upTo) {
    out.append(s.data() + copied, upTo - copied);
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      flush(i);
      // Moving copied past the quote drops the quote from the output.
      copied = i + 1;
      continue;
    }
    if (c == '\xC2' && i + 1 < s.size() && (s[i + 1] == '\xAB' || s[i + 1] == '\xBB')) {  // « »
      flush(i);
      // Both bytes of the pair are skipped, so neither reaches the output.
      ++i;
      copied = i + 1;
      continue;
    }
    if (c == '\xC3' && i + 1 < s.size()) {
      char repaired = 0;
      switch (s[i + 1]) {
        case '\x9A': repaired = '\xA9'; break;  // Ú → é
        case '\x9E': repaired = '\xA8'; break;  // Þ → è
        case '\x9B': repaired = '\xAA'; break;  // Û → ê
        case '\x94': repaired = '\xA2'; break;  // Ô → â
        case '\x93': repaired = '\xA0'; break;  // Ó → à
        case '\xBE': repaired = '\xA7'; break;  // þ → ç
        default: break;
      }
      // A pair whose second byte has no repair is left in place and later copied unchanged by a
      // flush.
      if (repaired != 0) {
        flush(i);
        out += '\xC3';
        // The lead byte is kept and only the second byte is replaced; i then moves past the pair.
        out += repaired;
        ++i;
        copied = i + 1;
        continue;
      }
    }
  }
  flush(s.size());
  // Trimming comes after the removals, so white space uncovered by a removed quote is trimmed too:
  // "Anna " in quotes becomes "Anna".
  std::string_view trimmed = trimGdtWhiteSpace(out);
  // When nothing was trimmed, the built string is returned as it is instead of being copied.
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

}  // namespace

// A missing input gives the empty text.
std::string sanitizeGdtString(std::optional<std::string_view> input) { return input ? sanitizeName(*input) : ""; }

namespace {

std::string_view genderOf(std::string_view value) {
  std::string_view trimmed = trimGdtWhiteSpace(value);
  // A one-byte ASCII value is decided by the switch alone, with any other ASCII byte giving "U"; "
  // w " trims to "w" and gives "F".
  if (trimmed.size() == 1) {
    // The usual one-letter code needs no case mapping beyond ASCII.
    switch (trimmed[0]) {
      case '1': case 'M': case 'm': return "M";
      case '2': case 'W': case 'w': case 'F': case 'f': return "F";
      case '3': case 'D': case 'd': return "D";
      // A lone non-ASCII byte leaves the switch and goes on to the full mapping, as does any
      // longer or empty value, which becomes "U" unless it maps to one of the codes.
      default: if (static_cast<unsigned char>(trimmed[0]) < 0x80) return "U";
    }
  }
  std::string code = toUpperUnicode(trimmed);
  if (code == "1" || code == "M") return "M";
  if (code == "2" || code == "W" || code == "F") return "F";
  if (code == "3" || code == "D") return "D";
  return "U";
}

// Patient numbers: a numeric one beats a non-numeric one whatever its field; between two of the
// same kind field 3000 beats 3001, and otherwise the first one stays.
void takePatientNumber(PvsPatientContext& patient, bool& idFrom3000, std::string_view value, bool from3000) {
  std::string_view candidate = trimGdtWhiteSpace(value);
  // A blank value never replaces or clears an earlier number.
  if (candidate.empty()) return;
  bool replace;
  if (patient.id.empty()) {
    replace = true;
  } else {
    // Example: 3001 "A12", then 3000 "4711": the all-digit 4711 replaces A12. A later 3001 "99" is
    // also numeric but does not beat a number from 3000.
    bool candidateNumeric = isAllDigits(candidate);
    bool currentNumeric = isAllDigits(patient.id);
    if (candidateNumeric != currentNumeric) {
      replace = candidateNumeric;
    } else {
      replace = from3000 && !idFrom3000;
    }
  }
  if (replace) {
    patient.id.assign(candidate);
    idFrom3000 = from3000;
  }
}

// Packs the four characters into one integer with the first in the highest byte, so the case
// labels below are compile-time constants.
constexpr std::uint32_t fieldId(const char (&key)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(key[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(key[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(key[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(key[3]));
}

bool isPlainLineStart(const char* p) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  // The caller ensures seven bytes exist; the three length digits are not checked against the
  // line's actual length.
  return digit(p[0]) && digit(p[1]) && digit(p[2]) && ascii(p[3]) && ascii(p[4]) && ascii(p[5]) && ascii(p[6]);
}

}  // namespace

GdtPatientRecord parseGdt6301(std::string_view content, const Clock& clock) {
  GdtPatientRecord record;
  PvsPatientContext& patient = record.patient;
  // Kept as views until the end: a default built first would only be replaced.
  std::string_view recordType = kDefaultRecordType;
  std::string_view deviceCode = kDefaultReaderDeviceCode;
  std::string_view version = kDefaultGdtVersion;
  std::string_view senderId = kDefaultReaderSenderId;
  bool idFrom3000 = false;

  std::size_t pos = 0;
  while (pos < content.size()) {
    const char* lf = static_cast<const char*>(std::memchr(content.data() + pos, '\n', content.size() - pos));
    std::size_t end = lf ? static_cast<std::size_t>(lf - content.data()) : content.size();
    std::string_view line = content.substr(pos, end - pos);
    // After a last line without LF, pos passes content.size() and the loop ends.
    pos = end + 1;
    // A CR before the LF is dropped; on a last line without LF a trailing CR stays, and the fast
    // path strips it from the value.
    if (lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines, including the one after a final LF, are skipped.
    if (line.empty()) continue;

    std::string_view keyText;
    std::string_view value;
    if (line.size() >= 7 && isPlainLineStart(line.data())) {
      // The usual line: three digits and an ASCII field id; nothing to count.
      keyText = line.substr(3, 4);
      value = line.substr(7);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    } else {
      // Other lines go through the full line reader; a line it cannot read is skipped, so the
      // parser never fails.
      std::optional<GdtLineView> parsed = readGdtLine(line);
      if (!parsed) continue;
      keyText = parsed->key;
      value = parsed->value;
    }
    if (keyText.size() != 4) continue;
    // A null-terminated copy lets fieldId take the key in the same way as the literals in the case
    // labels.
    const char key[5] = {keyText[0], keyText[1], keyText[2], keyText[3], 0};
    switch (fieldId(key)) {
      case fieldId("8000"): recordType = value; break;
      case fieldId("8316"): senderId = value; break;
      case fieldId("8402"): deviceCode = value; break;
      case fieldId("9218"): version = value; break;
      case fieldId("3101"): patient.lastName = sanitizeName(value); break;
      case fieldId("3102"): patient.firstName = sanitizeName(value); break;
      case fieldId("3000"): takePatientNumber(patient, idFrom3000, value, true); break;
      case fieldId("3001"): takePatientNumber(patient, idFrom3000, value, false); break;
      case fieldId("3103"): patient.dateOfBirth = formatGdtDateText(value, clock); break;
      case fieldId("3104"):
        // 3104 only fills a date of birth that 3103 has not set, while a 3103 that comes later
        // still overwrites it.
        if (patient.dateOfBirth.empty()) patient.dateOfBirth = formatGdtDateText(value, clock);
        break;
      case fieldId("3110"): patient.gender.assign(genderOf(value)); break;
      case fieldId("6302"):
      // Each 6302 or 6305 line adds its value, untrimmed, to the paths in line order.
      case fieldId("6305"): record.filePaths.emplace_back(value); break;
      default: break;
    }
  }
  // The views point into content or into the defaults; copying them here lets the record outlive
  // the input.
  patient.recordType.emplace(recordType);
  patient.deviceCode.emplace(deviceCode);
  patient.version.emplace(version);
  patient.senderId.emplace(senderId);
  return record;
}

namespace {

// One body serves both JSON types; with ordered_json the keys keep the order in which they are
// assigned below.
template <typename Json>
void writePatient(Json& json, const PvsPatientContext& p) {
  // Starting from an empty object discards any keys the target held before.
  json = Json::object();
  json["id"] = p.id;
  json["lastName"] = p.lastName;
  json["firstName"] = p.firstName;
  json["dateOfBirth"] = p.dateOfBirth;
  json["gender"] = p.gender;
  if (p.recordType) json["recordType"] = *p.recordType;
  if (p.deviceCode) json["deviceCode"] = *p.deviceCode;
  if (p.version) json["version"] = *p.version;
  if (p.senderId) json["senderId"] = *p.senderId;
}

}  // namespace

void to_json(nlohmann::json& json, const PvsPatientContext& patient) { writePatient(json, patient); }
void to_json(nlohmann::ordered_json& json, const PvsPatientContext& patient) { writePatient(json, patient); }

void from_json(const nlohmann::json& json, PvsPatientContext& patient) {
  // Resetting first means a missing key leaves the struct's default rather than an earlier value;
  // gender falls back to "U" like the member default.
  patient = PvsPatientContext{};
  patient.id = jsonTextField(json, "id").value_or("");
  patient.lastName = jsonTextField(json, "lastName").value_or("");
  patient.firstName = jsonTextField(json, "firstName").value_or("");
  patient.dateOfBirth = jsonTextField(json, "dateOfBirth").value_or("");
  patient.gender = jsonTextField(json, "gender").value_or("U");
  // The optional fields stay nullopt for a key that is absent or not truthy.
  patient.recordType = jsonTextField(json, "recordType");
  patient.deviceCode = jsonTextField(json, "deviceCode");
  patient.version = jsonTextField(json, "version");
  patient.senderId = jsonTextField(json, "senderId");
}

void to_json(nlohmann::ordered_json& json, const GdtPatientRecord& record) {
  json = nlohmann::ordered_json::object();
  json["patient"] = record.patient;
  json["filePaths"] = record.filePaths;
}

}  // namespace vx::core::gdt
