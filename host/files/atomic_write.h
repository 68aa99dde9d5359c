#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vx::host {

struct AtomicWriteOptions {
  // The file's permission bits. None: 0666 reduced by the umask (and any default ACL) as for a
  // plain create, or the bits of the file being replaced.
  std::optional<mode_t> mode;
  // Also flush the directory, so the new name itself survives a power cut.
  bool sync_directory = false;
  // When set, receives the status of the written file as it was just before the rename.
  struct stat* written = nullptr;
};

// Replaces the file at `path` with `bytes` so that it appears whole or not at all: the bytes go
// to a hidden temporary file beside it (".NAME.RANDOM.part", never ending in ".gdt"), which is
// flushed to disk and renamed onto `path`. A failed write removes the temporary file and leaves
// any earlier file untouched. Returns an empty string on success, else the system error text.
std::string write_file_atomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options = {});

}  // namespace vx::host
