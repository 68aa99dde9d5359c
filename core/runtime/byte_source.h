#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vx::core {

// Bytes made while they are sent: their number is known before the first byte, the bytes
// themselves come in pieces, so a body of any size takes no more memory than one piece.
//
// A source is pulled by one thread at a time — an HTTP worker while a request sends it — and
// never concurrently; size() may be asked from any thread. A source may block the thread that
// pulls it (reading a file), so the core thread never pulls one.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // How many bytes a whole pass yields; the same for every pass.
  virtual std::uint64_t size() const = 0;
  // Fills `out` with the next bytes and returns their number: all of `out` unless the pass
  // reaches its end, 0 only once the pass is complete. Throws std::exception with a text for
  // the operator when the bytes cannot be made; the pass is then over.
  virtual std::size_t read(std::span<std::uint8_t> out) = 0;
  // Starts a new pass from the first byte (a request sent once more). Its bytes may differ from
  // the previous pass (a sealed body draws a fresh IV), its size does not.
  virtual void restart() = 0;
};

// A source over bytes already in memory (a copy is kept).
std::shared_ptr<ByteSource> bytesSource(std::vector<std::uint8_t> bytes);

// Pulls a whole pass into memory. For tests and small bodies only: this is exactly what a
// streamed body avoids.
std::vector<std::uint8_t> readAll(ByteSource& source);

}  // namespace vx::core
