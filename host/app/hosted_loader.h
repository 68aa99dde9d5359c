#pragma once

#include "core/cloud/cloud_services.h"
#include "core/runtime/http_client.h"

namespace vx::host {

// The document store factory of the running bridge. Linux: opens the hosted module (RTLD_LOCAL)
// on the first call and makes its gRPC document client; a module that cannot be opened is
// reported once on standard error with the reasons, and the factory then gives nullptr. Windows:
// the store over REST through `http`, built in (host/platform/windows/hosted_documents.cpp).
core::DocumentStoreFactory bridge_document_store(core::HttpClient& http);

}  // namespace vx::host
