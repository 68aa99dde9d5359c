/*
 * Picks the short or long reliability load from VX_RELIABILITY_LONG and prints report lines to
 * stdout.
 */
#include "tests/support/reliability_load.h"

#include <cstdlib>
#include <cstring>

namespace vx::test {

bool long_form() {
  const char* value = std::getenv("VX_RELIABILITY_LONG");
  // Only the exact value "1" selects the long form; unset, empty, "0" or "true" all give the short
  // one.
  return value && std::strcmp(value, "1") == 0;
}

int load(int short_load, int long_load) { return long_form() ? long_load : short_load; }

void report_line(const std::string& test, const std::string& load, const std::string& faults, int lost, int doubled,
                 int corrupted, std::chrono::steady_clock::duration time, const std::string& note) {
  double seconds = std::chrono::duration<double>(time).count();
  // Seconds are rounded to whole numbers, and " | note" is appended only when the note is not
  // empty.
  std::printf("RELIABILITY | %s | %s | %s | lost %d / doubled %d / corrupted %d | %.0f s%s%s\n", test.c_str(),
              load.c_str(), faults.c_str(), lost, doubled, corrupted, seconds, note.empty() ? "" : " | ",
              note.c_str());
  // The output is flushed at once so the line is not left in the buffer if the process ends
  // abruptly.
  std::fflush(stdout);
}

}  // namespace vx::test
