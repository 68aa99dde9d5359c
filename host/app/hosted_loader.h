#pragma once

#include "core/cloud/cloud_services.h"

namespace vx::host {

// The document store factory of the running bridge. Linux: opens the hosted module (RTLD_LOCAL)
// on the first call and makes its gRPC document client; a module that cannot be opened is
// reported once on standard error with the reasons, and the factory then gives nullptr. Windows:
// the store over REST, built in (host/platform/windows/hosted_documents.cpp).
core::DocumentStoreFactory bridge_document_store();

}  // namespace vx::host
