#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::core {

// Attachments above this size are not imported: a scan of a few hundred MB is the most a
// practice sends, and the cloud product opens envelopes in a browser tab.
inline constexpr std::uint64_t kDefaultMaxAttachmentMb = 512;
inline constexpr std::uint64_t kAttachmentMb = std::uint64_t{1} << 20;            // "MB" in the operator's texts
inline constexpr std::uint64_t kLargestMaxAttachmentMb = std::uint64_t{1} << 20;  // 1 TiB

// The limit set by the value of VELANTRIX_MAX_ATTACHMENT_MB: whole MB from 1 to
// kLargestMaxAttachmentMb. Anything else (absent, empty, not a number, 0, too large) keeps the
// default.
std::uint64_t maxAttachmentMbFrom(const char* setting);

// The error an attachment over the limit fails with (it ends up in "Fehler beim Verarbeiten von
// Datei-Anhang {path}: …"): its size in MB, rounded up, the limit and what the operator can do.
std::string attachmentTooLargeText(std::uint64_t sizeBytes, std::uint64_t maxMb);

}  // namespace vx::core
