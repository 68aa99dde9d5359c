#pragma once

#include "core/cloud/hosted_services.h"

namespace vx::core {

inline constexpr const char* kCloudStorageNotConfiguredText =
    "Cloud-Speicher ist auf diesem Rechner nicht eingerichtet.";

// The documents and file storage of an installation without a hosted project: every write and
// upload fails with a clear message, and a live query reports that it is not available. The loops
// reach documents only while a user is signed in, which never happens there; uploads are
// attempted in any case and are logged as failed.
class UnconfiguredDocumentStore final : public DocumentStore {
 public:
  // `reason`: what every call reports; another text for a project whose document client is
  // missing from the installation.
  explicit UnconfiguredDocumentStore(const char* reason = kCloudNotConfiguredText) : reason_(reason) {}

  asio::awaitable<Result<void>> setDocument(std::string, nlohmann::ordered_json) override;
  asio::awaitable<Result<void>> updateDocument(std::string, nlohmann::ordered_json) override;
  asio::awaitable<Result<void>> mergeDocument(std::string, nlohmann::ordered_json) override;
  Subscription listen(std::string, std::string, nlohmann::json, SnapshotCallback, ErrorCallback onError) override;

 private:
  const char* reason_;
};

class UnconfiguredFileStorage final : public FileStorage {
 public:
  asio::awaitable<Result<void>> upload(std::string, std::shared_ptr<ByteSource>, std::string) override;
};

}  // namespace vx::core
