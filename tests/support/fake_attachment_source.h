#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/attachment_source.h"

namespace vx::test {

// Attachments in memory for tests of the import. A file's bytes are given, or made on the fly
// (byte i is `i % 251`) for a size too large to hold; a file can fail to open, fail at a read
// from some offset on, or end before the size it was opened with. Records on which threads and
// in how large pieces files were read. Safe to use from several threads.
class FakeAttachmentSource final : public core::AttachmentSource {
 public:
  struct File {
    std::optional<std::vector<std::uint8_t>> bytes;  // else `size` bytes made on the fly
    std::uint64_t size = 0;
    std::optional<std::string> openError;
    std::optional<std::uint64_t> failFrom;  // reads at or beyond this offset throw readError
    std::string readError = "Input/output error (os error 5)";
    std::optional<std::uint64_t> endsAt;  // reads find the end here (the file was cut short)
  };

  void add(const std::string& path, File file);
  void add(const std::string& path, std::string_view bytes);
  // The byte at `offset` of a file made on the fly.
  static std::uint8_t madeByte(std::uint64_t offset) { return static_cast<std::uint8_t>(offset % 251); }

  std::unique_ptr<core::AttachmentFile> open(const std::string& path) override;

  // What the reads saw.
  std::set<std::thread::id> readThreads() const;
  std::size_t largestRead() const;
  std::vector<std::string> opened() const;

 private:
  friend class FakeAttachmentFile;
  void noteRead(std::size_t n);
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> opened_;
  std::set<std::thread::id> readThreads_;
  std::size_t largestRead_ = 0;
};

}  // namespace vx::test
