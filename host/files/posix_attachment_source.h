#pragma once

#include "core/sync/attachment_source.h"

namespace vx::host {

// The import's attachments on a POSIX file system: open_regular_file (links followed; FIFOs,
// devices and directories refused with the system's text) and positional reads (pread), so
// several readers never share a file offset.
class PosixAttachmentSource final : public core::AttachmentSource {
 public:
  std::unique_ptr<core::AttachmentFile> open(const std::string& path) override;
};

}  // namespace vx::host
