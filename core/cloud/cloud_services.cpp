/*
 * Chooses the hosted services the rest of the bridge talks to: with a configured project it builds
 * the sign-in, document and upload clients once, otherwise it hands out the unconfigured ones.
 * services() returns references owned by this object.
 */
#include "core/cloud/cloud_services.h"

#include "core/cloud/rest_auth_service.h"
#include "core/cloud/storage_uploader.h"

namespace vx::core {

struct CloudServices::Hosted {
  Hosted(const CloudConfig& config, HttpClient& http, CredentialStore& credentials, asio::any_io_executor core,
         const DocumentStoreFactory& makeDocuments)
      : auth(config, http, credentials, core), documents(makeDocuments(config, auth, core)), storage(config, http, auth) {}

  // Declared before documents and storage, so auth is constructed first and can be handed to both;
  // members are destroyed in reverse order, auth last.
  RestAuthService auth;
  std::unique_ptr<DocumentStore> documents;  // null: the document client could not be made
  StorageUploader storage;
};

CloudServices::CloudServices(const CloudConfig& config, HttpClient& http, CredentialStore& credentials,
                             asio::any_io_executor core, const DocumentStoreFactory& makeDocuments)
    : unconfiguredAuth_(core),
      hosted_(config.configured() ? std::make_unique<Hosted>(config, http, credentials, core, makeDocuments) : nullptr) {}

CloudServices::~CloudServices() = default;

HostedServices CloudServices::services() {
  if (!hosted_) return HostedServices{unconfiguredAuth_, unconfiguredDocuments_, unconfiguredStorage_};
  DocumentStore& documents = hosted_->documents ? *hosted_->documents : missingDocuments_;
  return HostedServices{hosted_->auth, documents, hosted_->storage};
}

}  // namespace vx::core
