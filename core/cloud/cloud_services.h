#pragma once

#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "core/cloud/cloud_config.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/id_token_provider.h"
#include "core/cloud/unconfigured_auth.h"
#include "core/cloud/unconfigured_storage.h"
#include "core/crypto/credential_store.h"
#include "core/runtime/http_client.h"

namespace vx::core {

// Makes the document store of a configured hosted project; nullptr when it cannot. The document
// client is the only part that needs gRPC and protobuf, so the running bridge opens it from a
// module of its own, and a bridge without a hosted project never maps them (a statically linked
// program can pass a factory that constructs GrpcDocumentStore directly).
using DocumentStoreFactory =
    std::function<std::unique_ptr<DocumentStore>(const CloudConfig&, IdTokenProvider&, asio::any_io_executor)>;

inline constexpr const char* kDocumentClientMissingText =
    "Das Modul libvelantrix-hosted.so für die Cloud-Dokumente kann nicht geladen werden; bitte "
    "installieren Sie velantrix-bridge neu.";

// The hosted services a running bridge uses: the real clients when the deployment names a hosted
// project, else stand-ins that report "not configured" — the practice backend and the loopback
// paste path work either way. `http` and `credentials` must outlive it; everything runs on `core`.
// A configured project whose document store cannot be made keeps sign-in and uploads, and every
// document call reports kDocumentClientMissingText.
class CloudServices {
 public:
  CloudServices(const CloudConfig& config, HttpClient& http, CredentialStore& credentials, asio::any_io_executor core,
                const DocumentStoreFactory& makeDocuments);
  ~CloudServices();
  CloudServices(const CloudServices&) = delete;
  CloudServices& operator=(const CloudServices&) = delete;

  HostedServices services();

 private:
  struct Hosted;

  UnconfiguredAuth unconfiguredAuth_;
  UnconfiguredDocumentStore unconfiguredDocuments_;
  UnconfiguredDocumentStore missingDocuments_{kDocumentClientMissingText};
  UnconfiguredFileStorage unconfiguredStorage_;
  std::unique_ptr<Hosted> hosted_;
};

}  // namespace vx::core
