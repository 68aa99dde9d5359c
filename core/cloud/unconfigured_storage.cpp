#include "core/cloud/unconfigured_storage.h"

namespace vx::core {

asio::awaitable<Result<void>> UnconfiguredDocumentStore::setDocument(std::string, nlohmann::ordered_json) {
  co_return Result<void>::failure(reason_);
}

asio::awaitable<Result<void>> UnconfiguredDocumentStore::updateDocument(std::string, nlohmann::ordered_json) {
  co_return Result<void>::failure(reason_);
}

asio::awaitable<Result<void>> UnconfiguredDocumentStore::mergeDocument(std::string, nlohmann::ordered_json) {
  co_return Result<void>::failure(reason_);
}

Subscription UnconfiguredDocumentStore::listen(std::string, std::string, nlohmann::json, SnapshotCallback,
                                               ErrorCallback onError) {
  // Never called while nobody can sign in; should it be, the query ends at once with its reason,
  // as any failed live query does, and the poller carries on.
  if (onError) onError(reason_);
  return Subscription([] {});
}

asio::awaitable<Result<void>> UnconfiguredFileStorage::upload(std::string, std::shared_ptr<ByteSource>, std::string) {
  co_return Result<void>::failure(kCloudStorageNotConfiguredText);
}

}  // namespace vx::core
