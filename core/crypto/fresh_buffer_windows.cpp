#include "core/crypto/fresh_buffer.h"

namespace vx::core {

void adviseHugePages(const void* data, std::size_t size) {
  // Windows gives large pages only to memory allocated with MEM_LARGE_PAGES by an account holding
  // the "Lock pages in memory" privilege, which the bridge's user does not have; a std::vector's
  // memory stays on normal pages, as where Linux declines the hint.
  (void)data;
  (void)size;
}

}  // namespace vx::core
