/*
 * Provides an in-memory ByteSource and a helper that drains any source. The memory source keeps a
 * read position, so each read resumes where the last stopped and restart rewinds it to zero.
 */
#include "core/runtime/byte_source.h"

#include <algorithm>
#include <stdexcept>

namespace vx::core {

namespace {

class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read(std::span<std::uint8_t> out) override {
    // Copies only what remains: with 10 bytes, at_ at 8 and a 4-byte span, n is 2; once at_
    // reaches the end, n is 0, which marks the pass complete.
    std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }
  void restart() override { at_ = 0; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::shared_ptr<ByteSource> bytesSource(std::vector<std::uint8_t> bytes) {
  return std::make_shared<MemoryByteSource>(std::move(bytes));
}

std::vector<std::uint8_t> readAll(ByteSource& source) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.size()));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    std::size_t n = source.read(std::span(bytes).subspan(filled));
    // A zero read before the vector is full means the source gave fewer bytes than size()
    // promised.
    if (n == 0) throw std::runtime_error("the source ended before its size");
    filled += n;
  }
  return bytes;
}

}  // namespace vx::core
