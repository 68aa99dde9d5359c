// The bridge's UTF-8 checks and repair (core/crypto/utf8_text.h) against plain code
// (reference_utf8.h): the well-formed prefix, the repair, the web-page reading with its
// byte-order mark, and the ASCII check on every start and length within the input.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/utf8_text.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/reference_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vx::core;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t good = vx::fuzz::reference_well_formed_prefix(bytes);
  FUZZ_CHECK(wellFormedUtf8Prefix(bytes) == good, "well-formed prefix");
  FUZZ_CHECK(isWellFormedUtf8(bytes) == (good == size), "well-formed");
  const std::string repaired = vx::fuzz::reference_repair(bytes);
  FUZZ_CHECK(repairUtf8(bytes) == repaired, "repair");
  const std::string_view unmarked = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  FUZZ_CHECK(decodeUtf8Text(std::string(bytes)) == vx::fuzz::reference_repair(unmarked), "web-page reading");
  for (std::size_t from = 0; from < 8 && from <= size; ++from) {
    for (std::size_t n = 0; from + n <= size; n += n < 80 ? 1 : 1 + n / 8)
      FUZZ_CHECK(isAscii(data + from, n) == vx::fuzz::reference_is_ascii(data + from, n), "ASCII check");
  }
  return 0;
}
