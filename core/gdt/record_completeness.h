#pragma once

#include <string_view>

namespace vx::core::gdt {

// Whether the decoded text of an inbound record looks written to its end: its last line is
// closed by a line break, and the record length that field 8100 declares (UTF-16 code units of
// the decoded text, as every GDT length) is reached. A PVS that writes a record in several steps
// leaves, between the steps, a text that fails at least one of the two whenever the pause falls
// inside a line or before a record that declares its length.
bool gdtRecordLooksComplete(std::string_view text);

}  // namespace vx::core::gdt
