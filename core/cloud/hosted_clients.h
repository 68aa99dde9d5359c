#pragma once

#include <asio/any_io_executor.hpp>

#include "core/cloud/cloud_config.h"
#include "core/cloud/grpc_document_store.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/rest_auth_service.h"
#include "core/cloud/storage_uploader.h"
#include "core/crypto/credential_store.h"
#include "core/runtime/http_client.h"

namespace vx::core {

struct HostedClientOptions {
  RestAuthOptions auth;
  ListenOptions listen;
};

// The real clients of the hosted services, set up from one deployment configuration (usually
// loadCloudConfig()). `http` and `credentials` must outlive them; calls and callbacks belong
// to the core thread `core`.
class HostedClients {
 public:
  HostedClients(const CloudConfig& config, HttpClient& http, CredentialStore& credentials, asio::any_io_executor core,
                HostedClientOptions options = {})
      : auth(config, http, credentials, core, options.auth),
        documents(config, auth, core, options.listen),
        storage(config, http, auth) {}

  HostedServices services() { return HostedServices{auth, documents, storage}; }

  RestAuthService auth;
  GrpcDocumentStore documents;
  StorageUploader storage;
};

}  // namespace vx::core
