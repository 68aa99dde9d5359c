/*
 * Tells whether a descriptor is the systemd journal stream by comparing its device and inode with
 * JOURNAL_STREAM, and maps log levels to syslog priority prefixes.
 */
#include "host/app/journal_stream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

namespace vx::host {

bool is_journal_stream(int fd, const char* journal_stream) {
  if (!journal_stream || !*journal_stream) return false;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  int consumed = 0;
  // %n stores how many characters were read, so trailing text such as "1:2x" fails the check even
  // though both numbers parsed.
  if (std::sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &consumed) != 2 ||
      journal_stream[consumed] != '\0')
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<std::uintmax_t>(st.st_dev) == device && static_cast<std::uintmax_t>(st.st_ino) == inode;
}

std::string_view journal_priority_prefix(core::LogLevel level) {
  switch (level) {
    case core::LogLevel::error:
      return "<3>";
    case core::LogLevel::warning:
      return "<4>";
    case core::LogLevel::success:
    case core::LogLevel::info:
      return "<6>";
  }
  // Reached only for a value outside the listed levels, which falls back to the info priority.
  return "<6>";
}

}  // namespace vx::host
