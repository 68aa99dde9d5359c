/*
 * Serves in-memory files to the import through core::AttachmentSource. open() looks the path up
 * and hands out a FakeAttachmentFile that holds its own copy of the File, so a later add() for
 * that path leaves files already opened unchanged. Each read reports its buffer size and thread
 * back through noteRead(), which the test inspects via readThreads() and largestRead(); all shared
 * state sits under one mutex.
 */
#include "tests/support/fake_attachment_source.h"

#include <algorithm>

namespace vx::test {

class FakeAttachmentFile final : public core::AttachmentFile {
 public:
  FakeAttachmentFile(FakeAttachmentSource& source, FakeAttachmentSource::File file)
      : source_(source), file_(std::move(file)) {}
  std::uint64_t size() const override { return file_.bytes ? file_.bytes->size() : file_.size; }
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    source_.noteRead(out.size());
    // A read throws when its range would end past failFrom: with failFrom 100, a 16-byte read at
    // 90 reaches 106 and throws, an 8-byte read at 90 does not. noteRead runs first, so failing
    // reads are still recorded.
    if (file_.failFrom && offset + out.size() > *file_.failFrom) throw core::AttachmentError(file_.readError);
    // size() keeps the full length while the data stops at endsAt: with size 1000 and endsAt 600,
    // a 64-byte read at 590 returns 10 bytes and one at 600 returns 0.
    std::uint64_t end = std::min(size(), file_.endsAt.value_or(size()));
    if (offset >= end) return 0;
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - offset));
    for (std::size_t i = 0; i < n; ++i)
      out[i] = file_.bytes ? (*file_.bytes)[offset + i] : FakeAttachmentSource::madeByte(offset + i);
    return n;
  }

 private:
  FakeAttachmentSource& source_;
  FakeAttachmentSource::File file_;
};

void FakeAttachmentSource::add(const std::string& path, File file) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(file);
}

void FakeAttachmentSource::add(const std::string& path, std::string_view bytes) {
  File file;
  file.bytes.emplace(bytes.begin(), bytes.end());
  add(path, std::move(file));
}

std::unique_ptr<core::AttachmentFile> FakeAttachmentSource::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Logged before the lookup, so opens of missing or failing paths also appear in opened().
  opened_.push_back(path);
  auto found = files_.find(path);
  if (found == files_.end()) throw core::AttachmentError("No such file or directory (os error 2)");
  if (found->second.openError) throw core::AttachmentError(*found->second.openError);
  return std::make_unique<FakeAttachmentFile>(*this, found->second);
}

void FakeAttachmentSource::noteRead(std::size_t n) {
  std::lock_guard lock(mutex_);
  readThreads_.insert(std::this_thread::get_id());
  largestRead_ = std::max(largestRead_, n);
}

std::set<std::thread::id> FakeAttachmentSource::readThreads() const {
  std::lock_guard lock(mutex_);
  return readThreads_;
}

std::size_t FakeAttachmentSource::largestRead() const {
  std::lock_guard lock(mutex_);
  return largestRead_;
}

std::vector<std::string> FakeAttachmentSource::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace vx::test
