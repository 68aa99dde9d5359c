/*
 * Tests parseGdt6301, which reads GDT text into a patient context and a file list, along with
 * sanitizeGdtString and the JSON mapping of PvsPatientContext. Inputs are built with
 * serializeGdtLine so every line carries a correct length prefix. Parsing takes a fixed clock, so
 * an empty date of birth becomes a known day. The tables show how repeated or competing fields are
 * settled, which start values apply when nothing parses, and how names are repaired.
 */
#include "core/gdt/patient_record.h"

#include <gtest/gtest.h>

#include "core/gdt/gdt_line.h"
#include "core/runtime/manual_clock.h"

namespace vx::core::gdt {
namespace {

// parseGdt6301 takes today from this clock, which is why the empty 3103 case expects 16122026.
const ManualClock kClock(from_utc({2026, 12, 16, 10, 0}), std::chrono::hours(1));

// A record text from field/value pairs, each line with its correct length and CR LF.
std::string record(const std::vector<std::pair<std::string, std::string>>& fields, const char* eol = "\r\n") {
  std::string text;
  for (const auto& [key, value] : fields) {
    std::string line = serializeGdtLine(key, value);
    // serializeGdtLine ends each line in CR LF; the last two bytes are cut so the chosen ending
    // replaces them, while the prefix still counts the CR LF.
    text += line.substr(0, line.size() - 2) + eol;
  }
  return text;
}

TEST(ParseGdt6301, PatientNumberRules) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> lines;
    std::string id;
  };
  // The rows show the ranking: a numeric value beats a non-numeric one, within the same kind 3000
  // beats 3001, a repeat of the same field keeps the first, and blank values never count.
  const std::vector<Case> cases = {
      {{{"3000", "PAT-7"}, {"3001", "4711"}}, "4711"},  // numeric beats non-numeric
      {{{"3001", "4711"}, {"3000", "ABC"}}, "4711"},    // non-numeric never beats numeric
      {{{"3001", "12"}, {"3000", "34"}}, "34"},         // same kind: 3000 beats 3001
      {{{"3000", "12"}, {"3000", "34"}}, "12"},         // same kind, same field: first stays
      {{{"3001", "12"}, {"3001", "34"}}, "12"},
      {{{"3001", "X1"}, {"3000", "Y2"}}, "Y2"},
      {{{"3000", "X1"}, {"3001", "Y2"}}, "X1"},
      {{{"3000", "12"}, {"3000", "   "}}, "12"},        // blanks are ignored
      {{{"3000", "   "}}, ""},
      {{{"3000", " 0815 "}}, "0815"},                   // trimmed
      {{{"3001", "A"}, {"3001", "7"}, {"3000", "8"}}, "8"},
      {{{"3001", "A"}, {"3000", "7"}, {"3001", "8"}}, "7"},
      {{{"3000", "A"}, {"3001", "7"}, {"3000", "8"}}, "8"},  // 7 came from 3001, so 3000 wins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseGdt6301(record(c.lines), kClock).patient.id, c.id) << record(c.lines);
  }
}

TEST(ParseGdt6301, DatesGendersAndDefaults) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> lines;
    std::string dateOfBirth;
    std::string gender;
  };
  // Dates come out as DDMMYYYY with day and month zero-padded, and a 3103 value beats 3104 in
  // either order. Gender maps w, 2 or f to F, 1 or m to M, 3 or d to D, and anything else to U
  // after trimming; a later 3110 overrides an earlier one.
  const std::vector<Case> cases = {
      {{}, "", "U"},
      {{{"3103", ""}}, "16122026", "U"},  // an empty date of birth is today
      {{{"3104", "01.02.1950"}, {"3103", "19470529"}}, "29051947", "U"},
      {{{"3103", "29051947"}, {"3104", "01.02.1950"}}, "29051947", "U"},
      {{{"3103", "29051947"}, {"3103", "1.2.1950"}}, "01021950", "U"},
      {{{"3104", "1.2.1950"}, {"3104", "29051947"}}, "01021950", "U"},
      {{{"3110", "w"}}, "", "F"},
      {{{"3110", "2"}}, "", "F"},
      {{{"3110", " f "}}, "", "F"},
      {{{"3110", "1"}}, "", "M"},
      {{{"3110", "m"}}, "", "M"},
      {{{"3110", "3"}}, "", "D"},
      {{{"3110", "d"}}, "", "D"},
      {{{"3110", "X"}}, "", "U"},
      {{{"3110", ""}}, "", "U"},
      {{{"3110", "M"}, {"3110", "2"}}, "", "F"},
  };
  for (const auto& c : cases) {
    GdtPatientRecord r = parseGdt6301(record(c.lines), kClock);
    EXPECT_EQ(r.patient.dateOfBirth, c.dateOfBirth) << record(c.lines);
    EXPECT_EQ(r.patient.gender, c.gender) << record(c.lines);
  }
}

TEST(ParseGdt6301, ReadsTheFieldsOfAWholeRecord) {
  const std::string text = record({
      {"8000", "6301"},
      {"8100", "00999"},
      {"8315", "VELANT"},
      {"8316", "TOMEDO_1 "},
      {"9218", "02.10"},
      {"3000", "1234"},
      {"3101", "\xC2\xAB" "M\xC3\x9Aller\xC2\xBB "},  // «MÚller» → Méller
      {"3102", " O'Neil "},
      {"3103", "12.3.1965"},
      {"3110", "2"},
      {"8402", " SONO"},
      {"6305", "/a/b.pdf"},
      {"6302", ""},
      {"6305", "C:\\x y.jpg "},
      {"9999", "ignored"},
  });
  // Both 6305 and 6302 lines are expected in filePaths, untrimmed and in the order read; the
  // unknown 9999 line leaves no trace.
  GdtPatientRecord r = parseGdt6301(text, kClock);
  PvsPatientContext expected;
  expected.id = "1234";
  expected.lastName = "M\xC3\xA9ller";
  // The apostrophe and the outer blanks are removed, as sanitizeGdtString does to names.
  expected.firstName = "ONeil";
  expected.dateOfBirth = "12031965";
  expected.gender = "F";
  expected.recordType = "6301";
  expected.deviceCode = " SONO";   // taken untrimmed
  expected.version = "02.10";
  expected.senderId = "TOMEDO_1 ";
  EXPECT_EQ(r.patient, expected);
  EXPECT_EQ(r.filePaths, (std::vector<std::string>{"/a/b.pdf", "", "C:\\x y.jpg "}));

  // ordered_json keeps members in insertion order, so the whole dump can be compared as one
  // literal.
  nlohmann::ordered_json json = r;
  EXPECT_EQ(json.dump(),
            R"({"patient":{"id":"1234","lastName":"Méller","firstName":"ONeil","dateOfBirth":"12031965","gender":"F",)"
            R"("recordType":"6301","deviceCode":" SONO","version":"02.10","senderId":"TOMEDO_1 "},)"
            R"("filePaths":["/a/b.pdf","","C:\\x y.jpg "]})");
}

TEST(ParseGdt6301, LineEndsAndUnreadableLines) {
  // LF alone reads like CR LF; empty lines and refused lines are skipped.
  GdtPatientRecord lf = parseGdt6301(record({{"3000", "42"}, {"3101", "Muster"}}, "\n") + "\n\nabc\n12\n", kClock);
  EXPECT_EQ(lf.patient.id, "42");
  EXPECT_EQ(lf.patient.lastName, "Muster");

  // CR alone does not end a line: the record is one line and yields no patient number.
  GdtPatientRecord cr = parseGdt6301(record({{"8000", "6301"}, {"3000", "42"}}, "\r"), kClock);
  EXPECT_EQ(cr.patient.id, "");
  // The CR-joined text is read as one 8000 line whose value runs to the end of the text, so
  // recordType holds the rest and no 3000 field is ever seen.
  EXPECT_EQ(cr.patient.recordType, "6301\r011300042");

  // Nothing usable: the start values.
  GdtPatientRecord none = parseGdt6301("garbage", kClock);
  EXPECT_EQ(none.patient.recordType, "6301");
  EXPECT_EQ(none.patient.deviceCode, "VELANT");
  EXPECT_EQ(none.patient.version, "02.10");
  EXPECT_EQ(none.patient.senderId, "TOMEDO");
  EXPECT_EQ(none.patient.gender, "U");
  EXPECT_TRUE(none.filePaths.empty());

  // Several records read as one; the last line of a field wins, lines may come in any order.
  GdtPatientRecord two = parseGdt6301(
      record({{"3101", "Erst"}, {"8000", "6301"}, {"8402", "A"}}) + record({{"8000", "6302"}, {"3101", "Zweit"}}), kClock);
  EXPECT_EQ(two.patient.lastName, "Zweit");
  EXPECT_EQ(two.patient.recordType, "6302");
  EXPECT_EQ(two.patient.deviceCode, "A");
}

TEST(SanitizeGdtString, RepairsNames) {
  struct Case {
    std::optional<std::string> input;
    std::string result;
  };
  // The rows show quote characters dropped, outer Unicode blanks trimmed and certain accented
  // capitals remapped; an absent input gives an empty string.
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"\xC2\xAB" "Ren\xC3\x9A\xC2\xBB", "Ren\xC3\xA9"},         // «RenÚ» → René
      {"D'Artagnan", "DArtagnan"},
      {"\"Maier\"", "Maier"},
      {"\xC3\x9E\xC3\x9B\xC3\x94\xC3\x93\xC3\xBE", "\xC3\xA8\xC3\xAA\xC3\xA2\xC3\xA0\xC3\xA7"},  // ÞÛÔÓþ → èêâàç
      {"\xC3\x9Arsula", "\xC3\xA9rsula"},                          // a genuine Ú is replaced too
      {"\xC2\xA0 M\xC3\xBCller \xE3\x80\x80", "M\xC3\xBCller"},   // trimmed, ü untouched
      {" ' ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeGdtString(c.input ? std::optional<std::string_view>(*c.input) : std::nullopt), c.result);
  }
}

TEST(PvsPatientContextJson, ReadingIsTolerant) {
  // Numbers become their text, null gives an empty name, an empty senderId leaves it unset,
  // unknown members are ignored and gender defaults to U; a non-object yields the default context.
  auto p = nlohmann::json::parse(
                R"({"id":1234,"lastName":"Muster","firstName":null,"dateOfBirth":19650312,"senderId":"",)"
                R"("deviceCode":"SONO","version":2.1,"extra":[1]})")
               .get<PvsPatientContext>();
  EXPECT_EQ(p.id, "1234");
  EXPECT_EQ(p.lastName, "Muster");
  EXPECT_EQ(p.firstName, "");
  EXPECT_EQ(p.dateOfBirth, "19650312");
  EXPECT_EQ(p.gender, "U");
  EXPECT_EQ(p.senderId, std::nullopt);
  EXPECT_EQ(p.deviceCode, "SONO");
  EXPECT_EQ(p.version, "2.1");
  EXPECT_EQ(p.recordType, std::nullopt);
  // Writing the context and reading it back must give an equal value.
  EXPECT_EQ(nlohmann::json(p).get<PvsPatientContext>(), p);
  EXPECT_EQ(nlohmann::json::array().get<PvsPatientContext>(), PvsPatientContext{});
}

}  // namespace
}  // namespace vx::core::gdt
