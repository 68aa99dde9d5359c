#include "core/sync/sealed_attachment.h"

#include <algorithm>

#include "core/crypto/secret_memory.h"

namespace vx::core {

namespace {

constexpr const char* kCutShortText =
    "Die Datei wurde während des Lesens gekürzt und wird nicht übertragen. Bitte die Datei erneut ablegen.";

}  // namespace

SealedAttachment::SealedAttachment(std::unique_ptr<AttachmentFile> file, std::string practiceKey)
    : file_(std::move(file)), practiceKey_(std::move(practiceKey)), plainSize_(file_->size()) {
  keepKeyInMemory();
  restart();
}

SealedAttachment::SealedAttachment(std::unique_ptr<AttachmentFile> file, std::string practiceKey,
                                   std::array<std::uint8_t, kEnvelopeIvSize> iv)
    : file_(std::move(file)), practiceKey_(std::move(practiceKey)), fixedIv_(iv), plainSize_(file_->size()) {
  keepKeyInMemory();
  restart();
}

// The key is held for as long as an upload runs, which may be minutes: its pages stay out of the
// swap file where the system allows it.
void SealedAttachment::keepKeyInMemory() { keyLocked_ = lockSecretPages(practiceKey_.data(), practiceKey_.size()); }

SealedAttachment::~SealedAttachment() {
  wipeSecret(practiceKey_);
  if (keyLocked_) unlockSecretPages(practiceKey_.data(), practiceKey_.size());
}

void SealedAttachment::restart() {
  sealer_ = fixedIv_ ? std::make_unique<PvsFileSealer>(practiceKey_, *fixedIv_)
                     : std::make_unique<PvsFileSealer>(practiceKey_);
  at_ = 0;
}

// The envelope is header | ciphertext | tag; a piece may start and end anywhere in it.
std::size_t SealedAttachment::read(std::span<std::uint8_t> out) {
  constexpr std::uint64_t kHeader = PvsFileSealer::kHeaderSize;
  const std::uint64_t bodyEnd = kHeader + plainSize_;
  std::size_t filled = 0;
  while (filled < out.size() && at_ < size()) {
    std::span<std::uint8_t> room = out.subspan(filled);
    std::size_t n = 0;
    if (at_ < kHeader) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), kHeader - at_));
      std::copy_n(sealer_->header().begin() + static_cast<std::ptrdiff_t>(at_), n, room.begin());
    } else if (at_ < bodyEnd) {
      // Read straight into the output and sealed in place: no buffer of our own.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), bodyEnd - at_));
      n = file_->readAt(at_ - kHeader, room.first(want));
      if (n == 0) throw AttachmentError(kCutShortText);
      sealer_->seal(room.first(n), room.data());
      if (at_ + n == bodyEnd) tag_ = sealer_->tag();
    } else {
      if (plainSize_ == 0 && at_ == bodyEnd) tag_ = sealer_->tag();
      std::uint64_t inTag = at_ - bodyEnd;
      n = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), kEnvelopeTagSize - inTag));
      std::copy_n(tag_.begin() + static_cast<std::ptrdiff_t>(inTag), n, room.begin());
    }
    filled += n;
    at_ += n;
  }
  return filled;
}

}  // namespace vx::core
