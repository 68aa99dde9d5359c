#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "core/cloud/cloud_config.h"
#include "core/cloud/firestore_error_text.h"
#include "core/cloud/firestore_field_paths.h"
#include "core/cloud/grpc/firestore_connection.h"
#include "core/cloud/grpc/listen_stream.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/id_token_provider.h"

namespace vx::core {

// The document store over gRPC (google.firestore.v1.Firestore): Commit for the three writes,
// Listen for live queries (ListenStream). Calls are authorised with the signed-in user's ID
// token; one that the service refuses for its token is sent once more with a refreshed token,
// and one that finds the service unreachable is tried twice more after short pauses. Without a
// configured project nothing is sent: writes fail and live queries report an error.
// `tokens` must outlive the store and its live queries.
class GrpcDocumentStore final : public DocumentStore {
 public:
  GrpcDocumentStore(const CloudConfig& config, IdTokenProvider& tokens, asio::any_io_executor core,
                    ListenOptions listenOptions = {});

  asio::awaitable<Result<void>> setDocument(std::string path, nlohmann::ordered_json fields) override;
  asio::awaitable<Result<void>> updateDocument(std::string path, nlohmann::ordered_json fields) override;
  asio::awaitable<Result<void>> mergeDocument(std::string path, nlohmann::ordered_json fields) override;
  [[nodiscard]] Subscription listen(std::string collectionPath, std::string field, nlohmann::json value,
                                    SnapshotCallback onSnapshot, ErrorCallback onError) override;

 private:
  enum class WriteKind { set, update, merge };
  asio::awaitable<Result<void>> write(WriteKind kind, std::string path, nlohmann::ordered_json fields);

  bool configured_;
  std::shared_ptr<FirestoreConnection> connection_;  // null when not configured
  IdTokenProvider& tokens_;
  asio::any_io_executor core_;
  ListenOptions listenOptions_;
};

}  // namespace vx::core
