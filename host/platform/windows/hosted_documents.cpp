#include "core/cloud/rest_document_store.h"
#include "host/app/hosted_loader.h"

namespace vx::host {

// No gRPC for Windows: the document store speaks REST, and the live query is not there (the
// session feed polls, and the status says why).
core::DocumentStoreFactory bridge_document_store(core::HttpClient& http) {
  return core::restDocumentStoreFactory(http);
}

}  // namespace vx::host
