#pragma once

#include <cstddef>

namespace vx::core {

// Buffers of this size and more ask for huge pages.
inline constexpr std::size_t kHugePageBufferSize = std::size_t{4} << 20;

// Asks the system to back [data, data + size) with huge pages where it offers them (Linux
// transparent huge pages in "madvise" mode). A fresh buffer of tens of MB otherwise costs one
// page fault per 4 KB on first write, which on virtual machines takes longer than the cipher.
void adviseHugePages(const void* data, std::size_t size);

// Reserves `n` bytes in an empty container before anything is written to it.
template <class Container>
void reserveFreshBuffer(Container& buffer, std::size_t n) {
  buffer.reserve(n);
  if (n >= kHugePageBufferSize) adviseHugePages(buffer.data(), buffer.capacity());
}

// Makes `buffer` n bytes long for output that overwrites all of it. A buffer with room keeps
// its memory, so a caller that passes the same buffer again pays for no new pages.
template <class Container>
void sizeOutputBuffer(Container& buffer, std::size_t n) {
  if (buffer.capacity() < n) {
    Container fresh;
    reserveFreshBuffer(fresh, n);
    buffer.swap(fresh);
  }
  buffer.resize(n);
}

}  // namespace vx::core
