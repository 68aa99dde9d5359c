// The entry point of the hosted module (libvelantrix-hosted.so): the document client and all
// of gRPC, protobuf and the Firestore messages it needs. Opened by the runtime only when the
// deployment names a hosted project; the engine's symbols come from the runtime module.
#include "host/hosted/hosted_module.h"

#include "core/cloud/grpc/grpc_document_store.h"

extern "C" vx::core::DocumentStore* vx_hosted_document_store(const vx::core::CloudConfig& config,
                                                             vx::core::IdTokenProvider& tokens,
                                                             const asio::any_io_executor& core) {
  return new vx::core::GrpcDocumentStore(config, tokens, core);
}
