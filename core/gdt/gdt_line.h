#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The GDT line: three-digit length, four-character field id, value, CR LF. The length counts
// the whole line (9 + the value) in UTF-16 code units of the decoded text.
namespace vx::core::gdt {

// A GDT operation that cannot go on; what() is the fixed English text the callers log.
class GdtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GdtLine {
  int length = 0;
  std::string key;
  std::string value;
};

// A read line that still points into the text it was read from.
struct GdtLineView {
  int length = 0;
  std::string_view key;
  std::string_view value;
};

// Reads one line (with or without its line end). Throws GdtError
// "Line is too short: \"…\"" or "Invalid GDT length prefix: \"…\"".
GdtLine parseGdtLine(std::string_view line);

// The same without an exception: nullopt where parseGdtLine refuses the line.
std::optional<GdtLineView> readGdtLine(std::string_view line);

// One line with its CR LF. Every CR LF, CR or LF inside the value becomes one space, so a value
// can never add or split lines of a record. Throws GdtError
// "GDT line value is too long: KEY=VALUE" when the line would need more than three length digits.
std::string serializeGdtLine(std::string_view key, std::string_view value);

// Appends the line to `out` and returns its length in UTF-16 code units.
std::size_t appendGdtLine(std::string& out, std::string_view key, std::string_view value);

// The same for a value the caller has already counted (`valueUnits` UTF-16 code units) and
// knows to hold neither CR nor LF, so it is not scanned again.
std::size_t appendCountedGdtLine(std::string& out, std::string_view key, std::string_view value,
                                 std::size_t valueUnits);

inline constexpr std::size_t kMaxGdtLineLength = 999;
}  // namespace vx::core::gdt
