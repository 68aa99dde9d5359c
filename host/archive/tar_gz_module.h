#pragma once

#include <string>
#include <utility>
#include <vector>

// The archive module (libvelantrix-archive.so): libarchive and the writer of support bundles.
// Only `velantrix-bridge diagnose` opens it, so no running bridge maps libarchive and the
// libraries it pulls in.

// What the module offers.
struct VxArchiveModule {
  // libarchive's version and those of the compression libraries it uses.
  std::string (*version)();
  // Writes `members` (name inside the archive, content) as a gzip-compressed tar file at `path`
  // (mode 0600). False with a German `error` on failure.
  bool (*write_tar_gz)(const char* path, const std::vector<std::pair<std::string, std::string>>& members,
                       std::string& error);
};

// The one symbol looked up in it.
extern "C" const VxArchiveModule* vx_archive_module();

// The module's file name, looked for beside the executable (build tree) and in
// ../lib/velantrix-bridge/ (installed layout), or where VELANTRIX_ARCHIVE_MODULE says.
inline constexpr const char* kArchiveModuleFileName = "libvelantrix-archive.so";
inline constexpr const char* kArchiveModuleEntry = "vx_archive_module";
