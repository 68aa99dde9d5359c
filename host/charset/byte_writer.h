#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vx::host {

// Growable output for the codecs: raw pointer writes into a std::string, with room ensured in
// advance so the hot loops carry no per-byte capacity checks.
class ByteWriter {
 public:
  explicit ByteWriter(std::size_t initial) {
    buffer_.resize(std::max<std::size_t>(initial, 16));
    pos_ = buffer_.data();
  }

  // Makes room for at least `n` more bytes; `expected_rest` is a hint of how much more output
  // will follow in total, so a growing buffer is enlarged once instead of many times.
  char* room(std::size_t n, std::size_t expected_rest = 0) {
    std::size_t used = static_cast<std::size_t>(pos_ - buffer_.data());
    if (buffer_.size() - used < n) {
      std::size_t want = std::max({used + n, used + expected_rest, buffer_.size() + buffer_.size() / 2});
      buffer_.resize(want);
      pos_ = buffer_.data() + used;
    }
    return pos_;
  }
  void commit(char* end) { pos_ = end; }

  void append(std::string_view bytes) {
    char* p = room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    pos_ = p + bytes.size();
  }
  std::size_t size() const { return static_cast<std::size_t>(pos_ - buffer_.data()); }

  std::string finish() && {
    buffer_.resize(size());
    return std::move(buffer_);
  }

 private:
  std::string buffer_;
  char* pos_;
};

}  // namespace vx::host
