// The outbound road from an export payload to the text of a result record: any JSON read as
// the payload (patient, treatment with its sections, codes and switches, the settings the export
// passes on), written as a 6310 record. Nothing crashes; either the writer refuses a value that
// does not fit into a line (GdtError, which the export treats as a failed write), or every line
// of the record is well formed — three length digits counting the value's UTF-16 units plus 9,
// a four-digit field id, no CR or LF inside a value, CR LF at its end — field 8100 holds the
// record's own length, and the fields every record needs are there.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/gdt/gdt_line.h"
#include "core/gdt/json_text.h"
#include "core/gdt/result_record.h"
#include "core/gdt/treatment_payload.h"
#include "core/runtime/manual_clock.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/unicode_oracle.h"

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_record(const std::string& record) {
  const std::optional<std::size_t> total = vx::fuzz::utf16_length(record);
  FUZZ_CHECK(total, "the record is UTF-8");
  FUZZ_CHECK(record.ends_with("\r\n"), "the record ends with CR LF");
  std::multiset<std::string> fields;
  std::string record_length;
  std::size_t pos = 0, index = 0;
  while (pos < record.size()) {
    const std::size_t end = record.find("\r\n", pos);
    const std::string_view line = std::string_view(record).substr(pos, end - pos);
    pos = end + 2;
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos, "no CR or LF inside a line");
    FUZZ_CHECK(line.size() >= 7 && all_digits(line.substr(0, 7)), "three length digits and a four-digit field id");
    const std::string_view field = line.substr(3, 4), value = line.substr(7);
    FUZZ_CHECK(std::stoul(std::string(line.substr(0, 3))) == *vx::fuzz::utf16_length(value) + 9,
               "the length counts the value's UTF-16 units and 9");
    if (index == 0) FUZZ_CHECK(field == "8000" && value == "6310", "the record type comes first");
    if (index == 1) {
      FUZZ_CHECK(field == "8100", "the record length comes second");
      record_length = value;
    }
    if (field == "6228") FUZZ_CHECK(*vx::fuzz::utf16_length(value) <= vx::core::gdt::kFindingWidth, "findings are wrapped");
    if (field == "9206") FUZZ_CHECK(value == "2" || value == "3" || value == "4", "character-set code");
    fields.emplace(field);
    ++index;
  }
  FUZZ_CHECK(record_length == std::to_string(*total), "field 8100 holds the record's length");
  for (const char* needed : {"8315", "8316", "9218", "9206", "8402", "6228"})
    FUZZ_CHECK(fields.count(needed) >= 1, "a field every record has");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vx::core::gdt;
  using nlohmann::json;
  static const vx::core::ManualClock clock;
  const json payload = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return 0;

  PvsPatientContext patient;
  if (auto p = payload.find("patient"); p != payload.end()) patient = p->get<PvsPatientContext>();
  GdtTreatmentPayload treatment;
  if (auto t = payload.find("treatment"); t != payload.end()) treatment = t->get<GdtTreatmentPayload>();
  // A sectioned export writes one record per section under the section's code.
  std::vector<std::optional<std::string>> codes = {jsonTextField(payload, "deviceCode")};
  if (treatment.sections)
    for (const GdtSectionPayload& section : *treatment.sections) codes.emplace_back(section.code);
  const std::optional<std::string> encoding = jsonTextField(payload, "encoding");

  for (const std::optional<std::string>& code : codes) {
    std::string record;
    try {
      record = serializeGdt6310(patient, jsonTextField(payload, "senderId").value_or(""),
                                jsonTextField(payload, "receiverId").value_or(""), treatment,
                                code ? std::optional<std::string_view>(*code) : std::nullopt,
                                encoding ? std::optional<std::string_view>(*encoding) : std::nullopt,
                                jsonTextField(payload, "version").value_or(kDefaultGdtVersion), clock);
    } catch (const GdtError&) {
      continue;  // a value too long for a line: the export fails this record
    }
    check_record(record);
  }
  return 0;
}
