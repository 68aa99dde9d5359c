#pragma once

#include <string>
#include <vector>

#include "core/app/storage_like.h"

namespace vx::core {

inline constexpr const char* kLastExportedCodesKey = "pvs_last_exported_abbr";

// The codes of the last export as stored: a JSON list of texts. Absent, not JSON or not a list:
// no codes; entries that are not texts are passed over.
std::vector<std::string> loadLastExportedCodes(const StorageLike& store);

// Writes the codes as a JSON list. A failed write is reported on the diagnostic output only: the
// codes are shown all the same and the next export writes them again.
void storeLastExportedCodes(StorageLike& store, const std::vector<std::string>& codes);

}  // namespace vx::core
