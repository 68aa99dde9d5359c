/*
 * Implements the typed file operations on the file-system, charset and claimed-delete helpers,
 * turning their errno-style codes and error strings into core::Result values, and keeps no state
 * between calls.
 */
#include "host/commands/file_operations.h"

#include <cerrno>

#include "host/charset/gdt_charset.h"
#include "host/commands/gdt_paths.h"
#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"
#include "host/files/claimed_delete.h"
#include "host/files/file_system.h"

namespace vx::host {

core::Result<std::string> read_gdt_file(const std::string& path, const std::string& encoding) {
  std::string bytes;
  // A nonzero return is an errno value, turned into its system text; the bytes are decoded only
  // after the whole file has been read.
  if (int error = read_regular_file(path, bytes); error != 0)
    return core::Result<std::string>::failure(system_error_text(error));
  return core::Result<std::string>::success(decode_gdt_text(encoding, bytes));
}

core::Result<void> write_gdt_file(const std::string& path, const std::string& content, const std::string& encoding) {
  // The text is encoded before any directory or file is touched.
  std::string bytes = encode_gdt_text(encoding, content);
  const std::string parent = split_path(path).directory;
  // When the path has no directory part, nothing is created.
  if (!parent.empty() && !is_directory(parent)) create_directories(parent);
  if (std::string e = write_file_atomically(path, bytes); !e.empty()) return core::Result<void>::failure(e);
  return core::Result<void>::success();
}

core::Result<void> delete_gdt_file(const std::string& path) {
  if (int error = remove_file(path); error != 0) return core::Result<void>::failure(system_error_text(error));
  return core::Result<void>::success();
}

core::Result<void> ensure_directory(const std::string& path) {
  std::string dir = resolve_gdt_directory(path);
  // Anything already at the resolved path counts as success, whether or not it is a directory.
  if (!dir.empty() && exists(dir)) return core::Result<void>::success();
  if (int err = create_directories(dir); err != 0) return core::Result<void>::failure(system_error_text(err));
  return core::Result<void>::success();
}

core::Result<std::vector<std::uint8_t>> read_binary_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (int error = read_regular_file(path, bytes); error != 0)
    return core::Result<std::vector<std::uint8_t>>::failure(system_error_text(error));
  return core::Result<std::vector<std::uint8_t>>::success(std::move(bytes));
}

core::Result<std::optional<core::FileStatus>> file_status(const std::string& path) {
  using Result = core::Result<std::optional<core::FileStatus>>;
  FileIdentity identity;
  if (int error = file_identity(path, identity); error != 0) {
    // A missing file, or a path that runs through a non-directory, is answered with nothing rather
    // than with a failure.
    if (error == ENOENT || error == ENOTDIR) return Result::success(std::nullopt);
    return Result::failure(system_error_text(error));
  }
  // Size, modification time in nanoseconds, inode and device are the same four values that
  // delete_gdt_file_if_unchanged later compares against the file on disk.
  return Result::success(core::FileStatus{identity.size, identity.modified_ns, identity.inode, identity.device});
}

core::Result<bool> delete_gdt_file_if_unchanged(const std::string& path, const core::FileStatus& expected) {
  ClaimedDelete outcome =
      delete_if_unchanged(path, ExpectedFile{expected.device, expected.inode, expected.size, expected.modifiedNs});
  // Only a failed claim is an error; any outcome other than deleted answers false and leaves the
  // file in place.
  if (outcome.outcome == ClaimedDeleteOutcome::failed) return core::Result<bool>::failure(outcome.error);
  return core::Result<bool>::success(outcome.outcome == ClaimedDeleteOutcome::deleted);
}

}  // namespace vx::host
