#include "core/cloud/unconfigured_storage.h"

namespace vx::core {

namespace {

class NoSubscription final : public CloudSubscription {
 public:
  void cancel() override {}
};

}  // namespace

asio::awaitable<CloudStatus> UnconfiguredDocumentStore::setDocument(std::string, nlohmann::ordered_json) {
  co_return CloudStatus::failure(reason_);
}

asio::awaitable<CloudStatus> UnconfiguredDocumentStore::updateDocument(std::string, nlohmann::ordered_json) {
  co_return CloudStatus::failure(reason_);
}

asio::awaitable<CloudStatus> UnconfiguredDocumentStore::mergeDocument(std::string, nlohmann::ordered_json) {
  co_return CloudStatus::failure(reason_);
}

std::unique_ptr<CloudSubscription> UnconfiguredDocumentStore::listen(std::string, std::string, nlohmann::json,
                                                                     SnapshotCallback, ErrorCallback onError) {
  // Never called while nobody can sign in; should it be, the query ends at once with its reason,
  // as any failed live query does, and the poller carries on.
  if (onError) onError(reason_);
  return std::make_unique<NoSubscription>();
}

asio::awaitable<CloudStatus> UnconfiguredFileStorage::upload(std::string, std::shared_ptr<ByteSource>, std::string) {
  co_return CloudStatus::failure(kCloudStorageNotConfiguredText);
}

}  // namespace vx::core
