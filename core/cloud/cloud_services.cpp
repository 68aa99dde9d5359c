#include "core/cloud/cloud_services.h"

#include "core/cloud/hosted_clients.h"

namespace vx::core {

CloudServices::CloudServices(const CloudConfig& config, HttpClient& http, CredentialStore& credentials,
                             asio::any_io_executor core)
    : unconfiguredAuth_(core),
      real_(config.configured() ? std::make_unique<HostedClients>(config, http, credentials, core) : nullptr) {}

CloudServices::~CloudServices() = default;

HostedServices CloudServices::services() {
  if (real_) return real_->services();
  return HostedServices{unconfiguredAuth_, unconfiguredDocuments_, unconfiguredStorage_};
}

}  // namespace vx::core
