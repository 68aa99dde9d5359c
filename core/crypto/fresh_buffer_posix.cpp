#include "core/crypto/fresh_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vx::core {

void adviseHugePages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  auto end = reinterpret_cast<std::uintptr_t>(data) + size;
  // Only a hint: where the system declines, the buffer simply stays on normal pages.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vx::core
