#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/pvs_envelope.h"
#include "core/runtime/byte_source.h"
#include "core/sync/attachment_source.h"

namespace vx::core {

// The file envelope of an opened attachment as a byte source: each piece pulled is read from the
// file and sealed on the pulling thread (an HTTP worker during an upload), so neither the file
// nor its envelope is ever held whole. Its size, pvsFileEnvelopeSize of the file's size at open,
// is known before the first byte. Every pass seals under a fresh IV, so a resent upload never
// reuses one, even when the file changed in between.
//
// read() throws AttachmentError when the file cannot be read or ends before its size at open
// (it was cut short meanwhile), and PvsCryptoError when sealing fails.
class SealedAttachment final : public ByteSource {
 public:
  SealedAttachment(std::unique_ptr<AttachmentFile> file, std::string practiceKey);
  // For checks: every pass seals under `iv` (see PvsFileSealer).
  SealedAttachment(std::unique_ptr<AttachmentFile> file, std::string practiceKey,
                   std::array<std::uint8_t, kEnvelopeIvSize> iv);
  ~SealedAttachment() override;

  std::uint64_t plainSize() const { return plainSize_; }
  std::uint64_t size() const override { return pvsFileEnvelopeSize(plainSize_); }
  std::size_t read(std::span<std::uint8_t> out) override;
  void restart() override;

 private:
  void keepKeyInMemory();

  std::unique_ptr<AttachmentFile> file_;
  std::string practiceKey_;
  bool keyLocked_ = false;
  std::optional<std::array<std::uint8_t, kEnvelopeIvSize>> fixedIv_;
  std::uint64_t plainSize_;
  std::unique_ptr<PvsFileSealer> sealer_;
  std::uint64_t at_ = 0;  // position in the envelope
  std::array<std::uint8_t, kEnvelopeTagSize> tag_{};
};

}  // namespace vx::core
