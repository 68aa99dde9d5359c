#pragma once

#include <optional>
#include <string>

#include "core/app/log_level.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/pvs_api.h"
#include "core/ports/ports.h"
#include "core/runtime/clock.h"
#include "core/sync/attachment_limit.h"
#include "core/sync/attachment_source.h"
#include "core/sync/import_pipeline.h"

namespace vx::core {

// Where an import's dependencies lead. Everything here must outlive the imports that use it.
struct ImportServices {
  Ports host;
  PvsApiClient& backend;
  DocumentStore& documents;
  FileStorage& storage;
  const Clock& clock;
  AttachmentSource& attachments;
  std::uint64_t maxAttachmentMb = kDefaultMaxAttachmentMb;
};

// The identity and settings an import runs with.
struct ImportSettings {
  std::string practiceId;
  std::string userId;
  std::string gdtEncoding;
  std::optional<std::string> receiverId;
};

// The dependencies of processImportGdtFile as a running bridge supplies them: the file commands
// of the host (and its file status, for the settled read and the deletion of only the file that
// was read), the attachment source with its limit, the storage upload always, the direct
// save into the hosted database only while a user is signed in, the session upload to the
// practice backend always.
GdtImportDependencies wireGdtImportDependencies(const ImportServices& services, const ImportSettings& settings,
                                                std::string practiceKey, bool signedIn, AddLog addLog);

// The text a refused session upload fails with: the backend's `error`, else "HTTP {status}".
std::string sessionUploadFailureText(const PvsApiResponse& response);

}  // namespace vx::core
