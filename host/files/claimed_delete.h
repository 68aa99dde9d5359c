#pragma once

#include <string>
#include <vector>

#include "host/files/file_system.h"

namespace vx::host {

// A file as it was when it was read: what tells it from a newer file under the same name.
using ExpectedFile = FileIdentity;

enum class ClaimedDeleteOutcome { deleted, kept_changed, failed };

struct ClaimedDelete {
  ClaimedDeleteOutcome outcome = ClaimedDeleteOutcome::failed;
  std::string error;  // the system error text when failed
  // Where a changed file stays: the path itself, or a free name beside it when a still newer
  // file took the name meanwhile.
  std::string kept_at;
};

// Deletes the file at `path` only while it is the file described by `expected`. Many PVS write
// every record under one fixed name, so the name may hold a newer record by the time an import
// has saved the one it read. The file is first claimed: renamed to a private name in the same
// directory (".NAME.RANDOM.claimed", never ending in ".gdt", so no watcher or PVS picks it up).
// From then on no writer can reach it by name; the claimed file is compared and, when it is the
// one read, unlinked. A file that differs goes back under its name without replacing anything
// (a still newer file there is kept, and the claimed one gets a free name "STEM-N.EXT" beside it,
// which the watcher reports as new). A process killed between claim and unlink leaves the
// claimed file behind: restore_claimed_files puts it back at the next start. A name too long for
// the private name is compared right before the unlink instead.
// Fails with the system error text (a missing file: "No such file or directory (os error 2)").
// Built on the file-system calls of file_system.h, so both systems take the same steps (Windows:
// the claim is MoveFileExW without MOVEFILE_REPLACE_EXISTING).
ClaimedDelete delete_if_unchanged(const std::string& path, const ExpectedFile& expected);

// Puts every claimed file in `directory` that a killed process left behind back under its name,
// or under a free name beside it when the name is taken, so the start-up scan reports and imports
// it. Whether such a file was saved before the kill is unknown: it is imported once more rather
// than lost. Returns the names given back (full paths).
std::vector<std::string> restore_claimed_files(const std::string& directory);

}  // namespace vx::host
