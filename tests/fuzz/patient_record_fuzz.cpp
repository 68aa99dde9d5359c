// The inbound road from bytes to patient: a file's bytes decoded in each of the four character
// sets the configuration form offers, then read as a patient-data record. Whatever the bytes,
// nothing crashes, and everything the record holds is well-formed UTF-8 that the import can put
// into its JSON payload.
#include <cstdint>
#include <string>

#include "core/gdt/patient_record.h"
#include "core/runtime/manual_clock.h"
#include "host/charset/gdt_charset.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/unicode_oracle.h"

namespace {

constexpr const char* kCharsets[] = {"IBM850", "ISO-8859-15", "CP1252", "UTF-8"};

void check_text(const std::string& text, const char* field) { FUZZ_CHECK(vx::fuzz::is_well_formed_utf8(text), field); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vx::core::gdt;
  static const vx::core::ManualClock clock;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* charset : kCharsets) {
    const std::string text = vx::host::decode_gdt_text(charset, bytes);
    check_text(text, "decoded file");
    const GdtPatientRecord record = parseGdt6301(text, clock);
    const PvsPatientContext& p = record.patient;
    check_text(p.id, "id");
    check_text(p.lastName, "lastName");
    check_text(p.firstName, "firstName");
    check_text(p.dateOfBirth, "dateOfBirth");
    FUZZ_CHECK(p.gender == "M" || p.gender == "F" || p.gender == "D" || p.gender == "U", "gender");
    // The reader always fills these four, with its defaults when the record lacks the field.
    FUZZ_CHECK(p.recordType && p.deviceCode && p.version && p.senderId, "defaults");
    check_text(*p.recordType, "recordType");
    check_text(*p.deviceCode, "deviceCode");
    check_text(*p.version, "version");
    check_text(*p.senderId, "senderId");
    for (const std::string& path : record.filePaths) {
      check_text(path, "file path");
      FUZZ_CHECK(path.find('\n') == std::string::npos, "a file path spans lines");
    }
    // The import seals this JSON form; dump() throws on anything that is not UTF-8.
    nlohmann::ordered_json json = record;
    const std::string dumped = json.dump();
    FUZZ_CHECK(!dumped.empty(), "payload JSON");
  }
  return 0;
}
