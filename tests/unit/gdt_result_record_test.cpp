/*
 * Tests serializeGdt6310, which writes a 6310 result record from a patient context, a treatment
 * payload and header options, together with gdtRecordLength, wrapGdtText, extractNumericPatientId
 * and the loose JSON reading of GdtTreatmentPayload. Records are split back into fields with
 * parseGdtLine, and that split also checks every line's length prefix. All builds share one fixed
 * clock, and build fills in defaults so that each test varies only the inputs it cares about.
 */
#include "core/gdt/result_record.h"

#include <gtest/gtest.h>

#include "core/gdt/gdt_line.h"
#include "core/gdt/gdt_text.h"
#include "core/runtime/manual_clock.h"

namespace vx::core::gdt {
namespace {

const ManualClock kClock(from_utc({2026, 12, 16, 10, 0}), std::chrono::hours(1));

struct Field {
  std::string key;
  std::string value;
  bool operator==(const Field&) const = default;
};
// Lets gtest print a Field as key=value in failure messages.
std::ostream& operator<<(std::ostream& os, const Field& f) { return os << f.key << "=" << f.value; }

// The fields of a record; every line must end in CR LF and carry its own correct length.
std::vector<Field> fieldsOf(const std::string& record) {
  std::vector<Field> fields;
  std::size_t pos = 0;
  while (pos < record.size()) {
    // Lines are split only on CR LF; a missing terminator is reported and then ends the split, so
    // the loop cannot spin on it.
    std::size_t end = record.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "unterminated line in " << record;
    if (end == std::string::npos) break;
    std::string line = record.substr(pos, end - pos);
    GdtLine parsed = parseGdtLine(line);
    // The prefix must equal the line's UTF-16 units plus 2 for the CR LF; for example
    // "01380006310" is 11 units, so 13.
    EXPECT_EQ(static_cast<std::size_t>(parsed.length), utf16Length(line) + 2) << line;
    fields.push_back({parsed.key, parsed.value});
    pos = end + 2;
  }
  return fields;
}

std::vector<std::string> valuesOf(const std::string& record, const std::string& key) {
  std::vector<std::string> values;
  for (const Field& f : fieldsOf(record)) {
    if (f.key == key) values.push_back(f.value);
  }
  return values;
}

// The date of birth is in ISO form; the worked example expects it written as 12031965.
PvsPatientContext erika() {
  PvsPatientContext p;
  p.id = "1234";
  p.lastName = "Muster";
  p.firstName = "Erika";
  p.dateOfBirth = "1965-03-12";
  return p;
}

// Defaults are no device code, an empty sender and receiver, IBM850 and version 02.10.
std::string build(const PvsPatientContext& patient, const GdtTreatmentPayload& treatment,
                  std::optional<std::string_view> deviceCode = std::nullopt, std::string_view senderId = "",
                  std::string_view receiverId = "", std::optional<std::string_view> encoding = "IBM850",
                  std::string_view version = "02.10") {
  return serializeGdt6310(patient, senderId, receiverId, treatment, deviceCode, encoding, version, kClock);
}

GdtTreatmentPayload treatmentFromJson(const char* json) { return nlohmann::json::parse(json).get<GdtTreatmentPayload>(); }

TEST(SerializeGdt6310, WorkedExampleByteForByte) {
  GdtTreatmentPayload treatment = treatmentFromJson(
      R"({"date":"05.03.2024","includeDate":true,"findings":["Abdomen sonographisch unauffällig."],)"
      R"("billingCodes":["33042"],"diagnoses":["R10.4"]})");
  // The expected order is 8000, the 8100 length, receiver 8315, sender 8316, version 9218, charset
  // 9206, patient fields, date 6200, device 8402, findings 6228, billing 6220 and diagnoses 6221.
  std::string record = build(erika(), treatment, "SONO", "VELANT", "TOMEDO", "ISO-8859-15", "02.10");
  const std::string expected =
      "01380006310\r\n"
      "0128100239\r\n"
      "0158315TOMEDO\r\n"
      "0158316VELANT\r\n"
      "014921802.10\r\n"
      "01092063\r\n"
      "01330001234\r\n"
      "0153101Muster\r\n"
      "0143102Erika\r\n"
      "017310312031965\r\n"
      "017620005032024\r\n"
      "0138402SONO\r\n"
      "0436228Abdomen sonographisch unauff\xC3\xA4llig.\r\n"
      "014622033042\r\n"
      "0146221R10.4\r\n";
  EXPECT_EQ(record, expected);
  // 239 characters (239 bytes in ISO-8859-15), 240 bytes in UTF-8, and 8100 still says 239.
  EXPECT_EQ(utf16Length(record), 239u);
  EXPECT_EQ(record.size(), 240u);
}

TEST(SerializeGdt6310, RecordLengthSettlesOnTheLargerTotal) {
  struct Case {
    std::size_t base;
    std::size_t total;
  };
  // The 8100 line is 9 units plus the digits of the total, so a base can allow two consistent
  // totals. For example, 88 plus an 11-unit line gives 99, and 88 plus a 12-unit line gives 100;
  // the larger is expected, just as 987 gives 1000 rather than 999.
  for (const Case& c : std::vector<Case>{{227, 239}, {985, 997}, {986, 998}, {987, 1000}, {988, 1001}, {80, 91}, {87, 98}, {88, 100}}) {
    EXPECT_EQ(gdtRecordLength(c.base), c.total) << c.base;
  }
  // Across the 999/1000 boundary the 8100 field always equals the record's real length; the
  // record that could say either 999 or 1000 says 1000.
  bool sawBoundary = false;
  // These name lengths carry the record total across 1000 units, so each step checks 8100 against
  // the measured length.
  for (std::size_t n = 780; n < 830; ++n) {
    PvsPatientContext patient = erika();
    patient.lastName = std::string(n, 'x');
    std::string record = build(patient, {});
    std::size_t length = utf16Length(record);
    EXPECT_EQ(valuesOf(record, "8100"), std::vector<std::string>{std::to_string(length)}) << n;
    EXPECT_NE(length, 999u);
    sawBoundary = sawBoundary || length == 1000;
  }
  EXPECT_TRUE(sawBoundary);
}

TEST(SerializeGdt6310, ReceiverSenderVersionAndCharsetCode) {
  struct Case {
    std::optional<std::string> patientSender;
    std::string senderId;
    std::string receiverId;
    std::optional<std::string> encoding;
    std::string version;
    std::vector<Field> header;  // 8315 .. 9206
  };
  // The receiver comes from the patient's non-empty senderId, else from receiverId, else a
  // default; an empty sender or version gets its default. 9206 is 2 for IBM850, empty or absent
  // encodings, 3 for the cp1252 and ISO-8859-15 names, and 4 for UTF-8.
  const std::vector<Case> cases = {
      {std::nullopt, "", "", std::nullopt, "", {{"8315", "TOMEDO"}, {"8316", "VELANT"}, {"9218", "02.10"}, {"9206", "2"}}},
      {"", "ARZT1", "MEDATIXX", "UTF-8", "03.00",
       {{"8315", "MEDATIXX"}, {"8316", "ARZT1"}, {"9218", "03.00"}, {"9206", "4"}}},
      {"TURBOMED", "", "MEDATIXX", "cp1252", "",
       {{"8315", "TURBOMED"}, {"8316", "VELANT"}, {"9218", "02.10"}, {"9206", "3"}}},
      {std::nullopt, "", "", "windows-1252", "", {{"8315", "TOMEDO"}, {"8316", "VELANT"}, {"9218", "02.10"}, {"9206", "3"}}},
      {std::nullopt, "", "", "iso-8859-15", "", {{"8315", "TOMEDO"}, {"8316", "VELANT"}, {"9218", "02.10"}, {"9206", "3"}}},
      {std::nullopt, "", "", "IBM850", "", {{"8315", "TOMEDO"}, {"8316", "VELANT"}, {"9218", "02.10"}, {"9206", "2"}}},
      {std::nullopt, "", "", "", "", {{"8315", "TOMEDO"}, {"8316", "VELANT"}, {"9218", "02.10"}, {"9206", "2"}}},
  };
  for (const auto& c : cases) {
    PvsPatientContext patient = erika();
    patient.senderId = c.patientSender;
    std::string record = build(patient, {}, std::nullopt, c.senderId, c.receiverId,
                               c.encoding ? std::optional<std::string_view>(*c.encoding) : std::nullopt, c.version);
    std::vector<Field> fields = fieldsOf(record);
    ASSERT_GE(fields.size(), 6u);
    EXPECT_EQ(fields[0], (Field{"8000", "6310"}));
    EXPECT_EQ(fields[1].key, "8100");
    // Only fields 2 to 5 are compared, because 8100 depends on the content.
    EXPECT_EQ(std::vector<Field>(fields.begin() + 2, fields.begin() + 6), c.header) << c.receiverId;
  }
}

// With senderId set, the receiver is not tomedo type, so the id is written whole and the device
// code falls back to BRIEF. Without it, only the last digit run of the id is written and the
// fallback is m.
TEST(SerializeGdt6310, TurbomedSenderChangesPatientNumberAndDeviceCode) {
  PvsPatientContext patient = erika();
  patient.id = "A1B2";
  patient.senderId = "TURBOMED";
  std::string record = build(patient, {});
  EXPECT_EQ(valuesOf(record, "3000"), std::vector<std::string>{"A1B2"});
  EXPECT_EQ(valuesOf(record, "8402"), std::vector<std::string>{"BRIEF"});

  patient.senderId.reset();
  record = build(patient, {});
  EXPECT_EQ(valuesOf(record, "3000"), std::vector<std::string>{"2"});
  EXPECT_EQ(valuesOf(record, "8402"), std::vector<std::string>{"m"});
}

TEST(SerializeGdt6310, FindingSourcesInOrder) {
  struct Case {
    const char* treatment;
    std::vector<std::string> findings;
  };
  // The rows show the source order: a non-empty findings list, else section findings lists, else
  // summary lines, else reportText, else a fixed sentence. Entries are trimmed; null, false, 0 and
  // blank entries are dropped, and non-list findings are ignored. A non-empty summary string that
  // yields no lines still blocks reportText.
  const std::vector<Case> cases = {
      {R"({})", {"Untersuchungsbefund und Verlauf dokumentiert."}},
      {R"({"findings":[" a ",null,false,0,"",7,"  "],"summary":"s"})", {"a", "7"}},
      {R"({"findings":[],"sections":[{"code":"SONO","findings":[" s1 "]},{"code":"ROE","findings":"x"},)"
       R"({"code":"BEF","findings":["s2",null]}],"summary":"s"})",
       {"s1", "s2"}},
      {R"({"findings":"not a list","summary":"Zeile 1\r\n\r\n  Zeile 2  \n"})", {"Zeile 1", "Zeile 2"}},
      {R"({"summary":"","reportText":"Bericht"})", {"Bericht"}},
      {R"({"summary":5,"reportText":"Bericht"})", {"Bericht"}},
      {R"({"summary":" \n ","reportText":"Bericht"})", {"Untersuchungsbefund und Verlauf dokumentiert."}},
      {R"({"findings":["Zeile 1\r\nZeile 2"]})", {"Zeile 1 Zeile 2"}},
      {R"({"findings":["a\rb"]})", {"a b"}},  // a lone CR cannot end the line either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valuesOf(build(erika(), treatmentFromJson(c.treatment)), "6228"), c.findings) << c.treatment;
  }
}

TEST(SerializeGdt6310, DateAndDiagnosisSwitches) {
  struct Case {
    const char* treatment;
    std::vector<std::string> dates;
    std::vector<std::string> diagnoses;
  };
  // A 6200 line needs includeDate to be boolean true, omitDate not true and a non-empty date,
  // which is rewritten as DDMMYYYY. Diagnoses are written unless includeIcdCodes is false or
  // omitIcdCodes is true, and non-boolean switches count as unset.
  const std::vector<Case> cases = {
      {R"({"date":"05.03.2024","diagnoses":["R10.4"]})", {}, {"R10.4"}},
      {R"({"date":"05.03.2024","includeDate":true,"omitDate":true})", {}, {}},
      {R"({"date":"05.03.2024","includeDate":"true"})", {}, {}},
      {R"({"date":"","includeDate":true})", {}, {}},
      {R"({"date":"2024-03-05","includeDate":true,"omitDate":false})", {"05032024"}, {}},
      {R"({"date":20240305,"includeDate":true})", {"05032024"}, {}},
      {R"({"diagnoses":["R10.4","",null,"K21.9"],"includeIcdCodes":false})", {}, {}},
      {R"({"diagnoses":["R10.4"],"omitIcdCodes":true})", {}, {}},
      {R"({"diagnoses":["R10.4","",null,"K21.9"],"includeIcdCodes":"no","omitIcdCodes":1})", {}, {"R10.4", "K21.9"}},
  };
  for (const auto& c : cases) {
    std::string record = build(erika(), treatmentFromJson(c.treatment));
    EXPECT_EQ(valuesOf(record, "6200"), c.dates) << c.treatment;
    EXPECT_EQ(valuesOf(record, "6221"), c.diagnoses) << c.treatment;
  }
}

TEST(SerializeGdt6310, LineOrderAndRequiredLines) {
  PvsPatientContext empty;
  GdtTreatmentPayload treatment =
      treatmentFromJson(R"({"billingCodes":["33042",null," ","03230"],"deviceCode":"ROE","findings":["f"]})");
  // With an empty patient no patient lines appear, and with no explicit device code the payload's
  // deviceCode fills 8402.
  std::vector<Field> fields = fieldsOf(build(empty, treatment));
  std::vector<std::string> keys;
  for (const Field& f : fields) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"8000", "8100", "8315", "8316", "9218", "9206", "8402", "6228", "6220",
                                            "6220", "6220"}));
  // Null billing codes are dropped, but a single blank is kept as written.
  EXPECT_EQ(valuesOf(build(empty, treatment), "6220"), (std::vector<std::string>{"33042", " ", "03230"}));
  EXPECT_EQ(valuesOf(build(empty, treatment), "8402"), std::vector<std::string>{"ROE"});
}

TEST(SerializeGdt6310, ValuesThatDoNotFitFailTheWholeRecord) {
  PvsPatientContext patient = erika();
  patient.lastName = std::string(991, 'x');
  try {
    build(patient, {});
    ADD_FAILURE() << "record built";
  } catch (const GdtError& e) {
    EXPECT_EQ(std::string(e.what()), "GDT line value is too long: 3101=" + patient.lastName);
  }
  // Findings are wrapped, so a long finding never fails.
  GdtTreatmentPayload treatment;
  treatment.findings = std::vector<std::string>{std::string(5000, 'y')};
  // 5000 characters wrapped at 200 per line give exactly 25 lines.
  EXPECT_EQ(valuesOf(build(erika(), treatment), "6228").size(), 25u);
}

TEST(SerializeGdt6310, CallersStringIsReplacedAndLeftEmptyOnFailure) {
  GdtTreatmentPayload longFinding;
  longFinding.findings = std::vector<std::string>{std::string(5000, 'y')};
  auto into = [](std::string& out, const PvsPatientContext& patient, const GdtTreatmentPayload& treatment) {
    // This overload fills the caller's string instead of returning a new one.
    serializeGdt6310(out, patient, "", "", treatment, std::nullopt, "IBM850", "02.10", kClock);
  };
  // A long record first, then a short one into the same string: nothing of the first is left.
  std::string out = "stale";
  into(out, erika(), longFinding);
  EXPECT_EQ(out, build(erika(), longFinding));
  into(out, erika(), {});
  EXPECT_EQ(out, build(erika(), {}));

  PvsPatientContext tooLong = erika();
  tooLong.lastName = std::string(991, 'x');
  EXPECT_THROW(into(out, tooLong, {}), GdtError);
  // A throw must leave the target empty, with no partial output and nothing from the earlier
  // record.
  EXPECT_EQ(out, "");
}

TEST(SerializeGdt6310, WrappedProseWithStrayBytesKeepsEveryLengthRight) {
  // Plain prose with a stray continuation byte and a lone four-byte lead: each wrapped line and
  // the record length must count them as the reader does.
  std::string finding;
  // Forty phrases joined by single blanks, so every cut can fall on a blank while the stray bytes
  // and the character outside the BMP are counted.
  for (int i = 0; i < 40; ++i) finding += (i ? " " : "") + std::string("Befund \x80x gro\xC3\x9F \xF0 \xF0\x9F\x98\x80 ok");
  GdtTreatmentPayload treatment;
  treatment.findings = std::vector<std::string>{finding};
  std::string record = build(erika(), treatment);
  std::vector<std::string> lines = valuesOf(record, "6228");  // checks every line's own length
  ASSERT_GT(lines.size(), 2u);
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  // Rejoining with one blank must restore the input exactly, so the wrap neither drops nor splits
  // any bytes.
  EXPECT_EQ(joined, finding);
  EXPECT_EQ(valuesOf(record, "8100"), std::vector<std::string>{std::to_string(utf16Length(record))});
}

TEST(WrapGdtText, Cases) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string nineWords;
  for (int i = 0; i < 30; ++i) nineWords += (i ? " " : "") + std::string("123456789");
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // The rows show that width is counted in UTF-16 units. Cuts fall on the last blank that fits, a
  // word longer than the width is cut hard, and blank runs shrink only when the text needs
  // wrapping. Line breaks become blanks, and blank or empty text yields no lines.
  const std::vector<Case> cases = {
      {std::string(450, 'w') + " abc", {std::string(200, 'w'), std::string(200, 'w'), std::string(50, 'w') + " abc"}},
      {"a  b", {"a  b"}},                              // short: inner runs stay
      {std::string(199, 'x') + "  b", {std::string(199, 'x'), "b"}},  // long: runs shrink
      {std::string(100, 'x') + "  " + std::string(99, 'y'), {std::string(100, 'x') + " " + std::string(99, 'y')}},
      {"   \t ", {}},
      {"", {}},
      {"a\r\nb", {"a b"}},
      {"a\nb", {"a b"}},
      {"  a\n", {"a"}},
      {nineWords, {nineWords.substr(0, 199), nineWords.substr(200)}},
      // A cut inside a surrogate pair keeps the character whole in the next piece.
      {std::string(199, 'a') + emoji + "bbbbbbbbbb", {std::string(199, 'a'), emoji + "bbbbbbbbbb"}},
      {"x " + std::string(200, 'a'), {"x", std::string(200, 'a')}},
      // Width in UTF-16 units: 150 umlauts (300 bytes) fit one line.
      {[] { std::string s; for (int i = 0; i < 150; ++i) s += "\xC3\xA4"; return s; }(),
       {[] { std::string s; for (int i = 0; i < 150; ++i) s += "\xC3\xA4"; return s; }()}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapGdtText(c.text, 200), c.lines) << c.text;

  // Words with letters outside ASCII: 40 words of "groß" (199 characters, 239 bytes) fill the
  // first line, and a character outside the BMP counts two.
  auto words = [](const std::string& word, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + word;
    return s;
  };
  EXPECT_EQ(wrapGdtText(words("gro\xC3\x9F", 70)), (std::vector<std::string>{words("gro\xC3\x9F", 40), words("gro\xC3\x9F", 30)}));
  EXPECT_EQ(wrapGdtText(words("ab\xF0\x9F\x98\x80", 50)),
            (std::vector<std::string>{words("ab\xF0\x9F\x98\x80", 40), words("ab\xF0\x9F\x98\x80", 10)}));
  // The overlong word is cut after 3 units; its rest "a" cannot share a line with "bb", which
  // would make 4 units, but "a b" fits.
  EXPECT_EQ(wrapGdtText("aaaa bb", 3), (std::vector<std::string>{"aaa", "a", "bb"}));
  EXPECT_EQ(wrapGdtText("aaaa b", 3), (std::vector<std::string>{"aaa", "a b"}));
  // Six lone four-byte leads between two blanks are twelve units: too long for 11.
  EXPECT_EQ(wrapGdtText("abcdefgh \xF0\xF0\xF0\xF0\xF0\xF0 z", 11),
            (std::vector<std::string>{"abcdefgh", "\xF0\xF0\xF0\xF0\xF0", "\xF0 z"}));
  // Stray continuation bytes count as characters when a line is cut but not in the word's own
  // length: such a word fits although no blank falls inside the first 200 characters.
  EXPECT_EQ(wrapGdtText(std::string(199, 'a') + "\x80\x80 b"),
            (std::vector<std::string>{std::string(199, 'a') + "\x80\x80", "b"}));
}

TEST(ExtractNumericPatientId, Table) {
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> receiver;
    std::string result;
  };
  // For tomedo-type receivers the last digit run is kept, or the id itself when it has no digits.
  // For other or absent receivers, the rows show that only a letter prefix with separators before
  // one final digit run is stripped, as URO-13 gives 13, and other ids stay whole. Ids are
  // trimmed, and blank ids give an empty string.
  const std::vector<Case> cases = {
      {"12345", "TOMEDO", "12345"},     {"12345", "MEDATIXX", "12345"}, {"URO-13", "MEDATIXX", "13"},
      {"URO-13", std::nullopt, "13"},   {"ab_12", "TURBOMED", "12"},    {"ab / 12", "X", "12"},
      {"A1B2", "TOMEDO", "2"},          {"A1B2", "MEDATIXX", "A1B2"},   {"12AB", "TOMEDO", "12"},
      {"12AB", "MEDATIXX", "12AB"},     {"ABC", "TOMEDO", "ABC"},       {"X-1-2", "TOMEDO", "2"},
      {"X-1-2", "MEDATIXX", "X-1-2"},   {"  ", "TOMEDO", ""},           {"", "TOMEDO", ""},
      {std::nullopt, "TOMEDO", ""},     {" 0815 ", "X", "0815"},        {"A1B2", "tomedo-praxis", "2"},
      {"A1B2", std::nullopt, "A1B2"},   {"A1B2", "PVS", "A1B2"},        {"\xC3\x9C" "-12", "X", "\xC3\x9C" "-12"},
  };
  for (const auto& c : cases) {
    auto opt = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(extractNumericPatientId(opt(c.id), opt(c.receiver)), c.result)
        << c.id.value_or("<absent>") << " / " << c.receiver.value_or("<absent>");
  }
  // Blanks only: no 3000 line at all.
  PvsPatientContext patient = erika();
  patient.id = "   ";
  EXPECT_TRUE(valuesOf(build(patient, {}), "3000").empty());
}

TEST(GdtTreatmentPayloadJson, ReadsLooselyWrittenPayloads) {
  // Findings entries of any type become text, with arrays joined by commas and objects dumped as
  // JSON. A non-list billingCodes or a non-string summary is dropped, and a numeric section code
  // becomes its text.
  GdtTreatmentPayload t = treatmentFromJson(
      R"({"findings":["a",1.5,true,[1,2],{"k":"v"}],"billingCodes":"x","sections":[{"code":"SONO","includeDate":null,)"
      R"("omitIcdCodes":true},{"code":12}],"summary":["no"],"deviceCode":"BEF","code":"ALT","includeDate":true})");
  ASSERT_TRUE(t.findings);
  EXPECT_EQ(*t.findings, (std::vector<std::string>{"a", "1.5", "true", "1,2", R"({"k":"v"})"}));
  EXPECT_FALSE(t.billingCodes);
  EXPECT_FALSE(t.summary);
  ASSERT_TRUE(t.sections);
  ASSERT_EQ(t.sections->size(), 2u);
  EXPECT_EQ((*t.sections)[0].code, "SONO");
  EXPECT_TRUE((*t.sections)[0].includeDate.has_value());  // present, even though null
  EXPECT_TRUE((*t.sections)[0].includeDate->is_null());
  EXPECT_FALSE((*t.sections)[0].omitDate.has_value());
  // switchIsYes counts a switch as set only for boolean true, as the date and ICD switch rows rely
  // on.
  EXPECT_TRUE(switchIsYes((*t.sections)[0].omitIcdCodes));
  EXPECT_EQ((*t.sections)[1].code, "12");
  EXPECT_EQ(t.deviceCode, "BEF");
  EXPECT_EQ(t.code, "ALT");
  EXPECT_TRUE(switchIsYes(t.includeDate));
  nlohmann::json again = t;
  // A switch given as null is written back as null, not dropped.
  EXPECT_EQ(again["sections"][0]["includeDate"], nullptr);
  EXPECT_EQ(again.get<GdtTreatmentPayload>().findings, t.findings);
}

}  // namespace
}  // namespace vx::core::gdt
