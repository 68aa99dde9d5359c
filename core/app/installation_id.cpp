/*
 * Reuses a stored UUID text or makes a new one and tries to store it. If storing fails, this is
 * reported and the new id is still returned.
 */
#include "core/app/installation_id.h"

#include "core/runtime/diagnostics.h"
#include "core/runtime/uuid.h"

namespace vx::core {

std::string loadInstallationId(StorageLike& store) {
  if (auto stored = store.getItem(kInstallationIdKey); stored && isUuidText(*stored)) return *stored;
  std::string id = randomUuidV4();
  try {
    store.setItem(kInstallationIdKey, id);
  } catch (const StorageError& e) {
    diagnostic(std::string("installation id not stored: ") + e.what());
  }
  return id;
}

}  // namespace vx::core
