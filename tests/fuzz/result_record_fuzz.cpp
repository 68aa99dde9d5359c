// The result record's writer against plain code (reference_gdt_text.h): the wrap of a finding at
// any width, single lines of any value, a run of lines through one writer, and a whole record
// with the finding, whose every line and whose record length must carry the plain counts.
// Input: a width byte (0 means the record's own 200), then the finding; the same bytes also
// serve as values of single lines.
//
// A finding is always well-formed UTF-8 (it comes out of the JSON parser), and for such text the
// wrap must be the plain one line for line: the input is compared as it is when well-formed and
// once repaired into UTF-8 in any case. Other bytes only have to give lines whose lengths are
// right: there the prose shortcut counts a stray continuation byte when it measures a line but
// not when it counts a word, and may cut a line one word earlier than the plain wrap.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/utf8_text.h"
#include "core/gdt/gdt_line.h"
#include "core/gdt/line_writer.h"
#include "core/gdt/result_record.h"
#include "core/runtime/manual_clock.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/reference_gdt_text.h"

namespace {

using namespace vx::core::gdt;
using vx::fuzz::reference_line;
using vx::fuzz::reference_units;

// What the writer makes of a line: the line, or empty where it refuses it as too long.
std::string written_line(std::string_view key, std::string_view value) {
  try {
    return serializeGdtLine(key, value);
  } catch (const GdtError&) {
    return {};
  }
}

void check_record(std::string_view finding, bool compareLines) {
  static const vx::core::ManualClock clock;
  PvsPatientContext patient;
  patient.id = "1234";
  patient.lastName = "Muster";
  GdtTreatmentPayload treatment;
  treatment.findings = std::vector<std::string>{std::string(finding)};
  const std::string record = serializeGdt6310(patient, "", "", treatment, std::nullopt, "UTF-8", "02.10", clock);

  std::vector<std::string> findings;
  std::size_t pos = 0;
  while (pos < record.size()) {
    const std::size_t end = record.find("\r\n", pos);
    FUZZ_CHECK(end != std::string::npos, "every line ends in CR LF");
    const std::string_view line(record.data() + pos, end - pos);
    FUZZ_CHECK(line.size() >= 7, "a line holds length and key");
    const std::string_view value = line.substr(7);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string_view::npos, "no line break inside a value");
    FUZZ_CHECK(line.substr(0, 3) == reference_line(line.substr(3, 4), value).substr(0, 3), "a line's own length");
    if (line.substr(3, 4) == "6228") findings.emplace_back(value);
    if (line.substr(3, 4) == "8100") {
      FUZZ_CHECK(std::string(value) == std::to_string(reference_units(record)), "the record's length");
    }
    pos = end + 2;
  }
  if (!compareLines) return;
  std::vector<std::string> expected;
  if (!trimGdtWhiteSpace(finding).empty()) {
    for (const std::string& line : vx::fuzz::reference_wrap(finding, kFindingWidth))
      expected.push_back(vx::fuzz::reference_flattened(line));
  }
  if (expected.empty()) expected.emplace_back(kDefaultFinding);
  FUZZ_CHECK(findings == expected, "the finding's lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vx::fuzz::FuzzInput input(data, size);
  const std::uint8_t widthByte = input.byte();
  const std::size_t width = widthByte == 0 ? kFindingWidth : widthByte;
  const std::string_view text = input.rest();

  const bool wellFormed = vx::core::isWellFormedUtf8(text);
  const std::string repaired = vx::core::repairUtf8(text);
  FUZZ_CHECK(wrapGdtText(repaired, width) == vx::fuzz::reference_wrap(repaired, width), "wrap");
  if (wellFormed) FUZZ_CHECK(wrapGdtText(text, width) == vx::fuzz::reference_wrap(text, width), "wrap");
  FUZZ_CHECK(utf16Length(text) == reference_units(text), "utf16Length");
  const Utf8Prefix prefix = utf8PrefixOfUnits(text, width);
  const vx::fuzz::ReferencePrefix plainPrefix = vx::fuzz::reference_prefix(text, width);
  FUZZ_CHECK(prefix.bytes == plainPrefix.bytes && prefix.units == plainPrefix.units, "utf8PrefixOfUnits");

  // Single lines: the text whole, and every tail of it (values of every length and alignment),
  // one after another through one writer into a string that already holds a line.
  std::string expected = reference_line("8000", "6310");
  std::string out = expected;
  {
    GdtLineWriter writer(out);
    for (std::size_t from = 0; from <= text.size() && from <= 24; ++from) {
      const std::string_view value = text.substr(from);
      const std::string line = reference_line("6228", value);
      FUZZ_CHECK(written_line("6228", value) == line, "one line");
      if (line.empty()) continue;
      FUZZ_CHECK(writer.line("6228", value) == reference_units(line), "the writer's count");
      expected += line;
    }
  }
  FUZZ_CHECK(out == expected, "lines through one writer");

  check_record(text, wellFormed);
  check_record(repaired, true);
  return 0;
}
