#pragma once

#include "core/sync/attachment_source.h"

namespace vx::host {

// The import's attachments from the file system, one implementation per system. Links are
// followed; directories, FIFOs and devices are refused with the system's text before a byte is
// read; reads are positional, so several readers never share a file offset.
// POSIX (attachment_source_posix.cpp): open_regular_file and pread.
// Windows (attachment_source_windows.cpp): CreateFileW sharing read, write and delete with the
// PVS, and ReadFile at an offset.
class FileAttachmentSource final : public core::AttachmentSource {
 public:
  std::unique_ptr<core::AttachmentFile> open(const std::string& path) override;
};

}  // namespace vx::host
