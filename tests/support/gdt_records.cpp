/*
 * Builds GDT lines and patient records as UTF-8 text, with lengths counted in UTF-16 units through
 * core::gdt::utf16Length.
 */
#include "tests/support/gdt_records.h"

#include <cstdio>

#include "core/gdt/gdt_text.h"

namespace vx::test {

std::string gdtLine(std::string_view key, std::string_view value) {
  char length[8];
  // The 9 covers 3 length digits, 4 key digits and CRLF; the value "6301" gives "013".
  std::snprintf(length, sizeof length, "%03zu", 9 + core::gdt::utf16Length(value));
  return std::string(length) + std::string(key) + std::string(value) + "\r\n";
}

std::string patientRecord(const GdtFields& fields) {
  std::string body;
  for (const auto& [key, value] : fields) body += gdtLine(key, value);
  std::string head = gdtLine("8000", "6301");
  // The 8100 line itself is 14 units long (five digits).
  std::size_t total = core::gdt::utf16Length(head) + 14 + core::gdt::utf16Length(body);
  char length[8];
  std::snprintf(length, sizeof length, "%05zu", total);
  return head + gdtLine("8100", length) + body;
}

}  // namespace vx::test
