#include "core/runtime/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vx::core {

void diagnostic(std::string_view text) {
  static std::mutex mutex;
  std::string line(text);
  line += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vx::core
