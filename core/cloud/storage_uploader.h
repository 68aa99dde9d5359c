#pragma once

#include "core/cloud/cloud_config.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/id_token_provider.h"
#include "core/runtime/http_client.h"

namespace vx::core {

inline constexpr const char* kStorageNotConfiguredText =
    "Der Cloud-Speicher ist auf diesem Rechner nicht eingerichtet.";

// File storage over the REST API of the hosted storage: one POST per object with the bytes
// (streamed from the body source on an HTTP worker, with their size as Content-Length) and
// their content type, authorised with the signed-in user's ID token ("Authorization: Firebase
// <token>"); without a user the upload goes out without one and the access rules decide. A
// refused token (401) is refreshed and the upload sent once more.
class StorageUploader final : public FileStorage {
 public:
  StorageUploader(CloudConfig config, HttpClient& http, IdTokenProvider& tokens)
      : config_(std::move(config)), http_(http), tokens_(tokens) {}

  asio::awaitable<Result<void>> upload(std::string storagePath, std::shared_ptr<ByteSource> body,
                                       std::string contentType) override;

 private:
  CloudConfig config_;
  HttpClient& http_;
  IdTokenProvider& tokens_;
};

// The operator's text for a failed upload: the service's own message ({"error":{"message":…}})
// with the HTTP status, or the connection problem.
std::string storageFailureText(const HttpResult& result);

}  // namespace vx::core
