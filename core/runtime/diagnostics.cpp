#include "core/runtime/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "core/runtime/clock.h"

namespace vx::core {

void diagnostic(std::string_view text) {
  static std::mutex mutex;
  // The activity log's line format ("[HH:MM:SS] level: text"), so whatever reads the bridge's
  // output (the journal, a technician's terminal) meets one format only.
  CivilTime local = to_local(system_clock(), system_clock().now());
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", local.hour, local.minute, local.second);
  std::string line = stamp;
  line += "debug: ";
  line += text;
  line += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vx::core
