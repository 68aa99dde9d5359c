#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>

#include "core/cloud/cloud_config.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/unconfigured_auth.h"
#include "core/cloud/unconfigured_storage.h"
#include "core/crypto/credential_store.h"
#include "core/runtime/http_client.h"

namespace vx::core {

class HostedClients;

// The hosted services a running bridge uses: the real clients when the deployment names a hosted
// project, else stand-ins that report "not configured" — the practice backend and the loopback
// paste path work either way. `http` and `credentials` must outlive it; everything runs on `core`.
// The real clients stay behind a pointer so that users of this header (the window module among
// them) need none of the gRPC headers.
class CloudServices {
 public:
  CloudServices(const CloudConfig& config, HttpClient& http, CredentialStore& credentials, asio::any_io_executor core);
  ~CloudServices();
  CloudServices(const CloudServices&) = delete;
  CloudServices& operator=(const CloudServices&) = delete;

  HostedServices services();

 private:
  UnconfiguredAuth unconfiguredAuth_;
  UnconfiguredDocumentStore unconfiguredDocuments_;
  UnconfiguredFileStorage unconfiguredStorage_;
  std::unique_ptr<HostedClients> real_;
};

}  // namespace vx::core
