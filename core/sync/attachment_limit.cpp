/*
 * Reads the attachment limit from VELANTRIX_MAX_ATTACHMENT_MB, keeping the default for anything
 * that is not a whole number in range, and words the error for a file over the limit.
 */
#include "core/sync/attachment_limit.h"

#include <charconv>

namespace vx::core {

std::uint64_t maxAttachmentMbFrom(const char* setting) {
  if (setting == nullptr) return kDefaultMaxAttachmentMb;
  std::string_view text(setting);
  std::uint64_t mb = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mb);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || mb == 0 ||
      mb > kLargestMaxAttachmentMb)
    return kDefaultMaxAttachmentMb;
  return mb;
}

std::string attachmentTooLargeText(std::uint64_t sizeBytes, std::uint64_t maxMb) {
  // Rounds up: 1,048,577 bytes is 1 MB plus 1 byte, so it shows as 2 MB.
  const std::uint64_t sizeMb = sizeBytes / kAttachmentMb + (sizeBytes % kAttachmentMb != 0 ? 1 : 0);
  return "Die Datei ist mit " + std::to_string(sizeMb) + " MB zu groß (höchstens " + std::to_string(maxMb) +
         " MB erlaubt) und wird nicht übertragen. Bitte eine kleinere Datei anhängen oder die Grenze mit "
         "VELANTRIX_MAX_ATTACHMENT_MB anheben.";
}

}  // namespace vx::core
