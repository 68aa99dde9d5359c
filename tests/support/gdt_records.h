#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::test {

using GdtFields = std::vector<std::pair<std::string, std::string>>;

// One GDT line with its length prefix (UTF-16 code units of the text, as the bridge counts).
std::string gdtLine(std::string_view key, std::string_view value);

// A patient-data record as a PVS writes it: 8000 6301, 8100 with the record's length (five
// digits), then the fields in order, every line ended by CR LF. UTF-8 text; encode it for the
// file's character set.
std::string patientRecord(const GdtFields& fields);

}  // namespace vx::test
