#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/cloud/grpc/firestore_connection.h"
#include "core/cloud/grpc/live_query_view.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/id_token_provider.h"

namespace vx::core {

struct ListenOptions {
  // Pause before the first reconnect after a break; doubled after each failed reconnect.
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds longestPause{30000};
  // Reconnects in a row that end without any answer before the error callback is called.
  int reconnectLimit = 5;
};

// What a live query asks for: the documents of `collectionPath` whose `field` equals `value`.
struct LiveQuery {
  std::string collectionPath;
  std::string field;
  nlohmann::json value;
};

// The Listen request that adds the query as target `targetId`, resuming after `resumeToken`
// when there is one. Nothing when `collectionPath` names no collection.
std::optional<google::firestore::v1::ListenRequest> makeListenRequest(const FirestoreConnection& connection,
                                                                      const LiveQuery& query, std::int32_t targetId,
                                                                      const std::string& resumeToken);

// One live query over a gRPC Listen stream. gRPC delivers on its own threads; every response
// and the end of a stream are posted to the core thread, where the view (LiveQueryView) and the
// callbacks run, so nothing on the core thread ever waits for the network.
//
// Breaks of the stream that may pass (no connection, reset, time limit, expired token) are
// hidden: the stream is opened again after a pause, with a fresh ID token and the resume token
// of the last reported snapshot, and the view drops what arrived after that point, so no change
// is lost or reported twice. A permanent error (refused access, invalid query) or
// `reconnectLimit` reconnects in a row without an answer end the query with the error callback;
// nothing follows it.
//
// Start with start(); cancel() (core thread) ends it: no callback runs afterwards.
class ListenStream : public std::enable_shared_from_this<ListenStream> {
 public:
  ListenStream(std::shared_ptr<FirestoreConnection> connection, IdTokenProvider& tokens, asio::any_io_executor core,
               LiveQuery query, DocumentStore::SnapshotCallback onSnapshot, DocumentStore::ErrorCallback onError,
               ListenOptions options = {});
  ~ListenStream();

  void start();
  void cancel();

 private:
  class Call;
  void open();
  void received(std::uint64_t attempt, const google::firestore::v1::ListenResponse& response);
  void ended(std::uint64_t attempt, const grpc::Status& status);
  void fail(const std::string& message);
  void reopenAfter(std::chrono::milliseconds pause);

  std::shared_ptr<FirestoreConnection> connection_;
  IdTokenProvider& tokens_;
  asio::any_io_executor core_;
  LiveQuery query_;
  DocumentStore::SnapshotCallback onSnapshot_;
  DocumentStore::ErrorCallback onError_;
  ListenOptions options_;
  LiveQueryView view_{1};

  bool ended_ = false;                            // cancelled or failed: nothing more happens
  std::uint64_t attempt_ = 0;                     // answers of earlier streams are ignored
  std::shared_ptr<grpc::ClientContext> context_;  // of the stream now open
  bool answered_ = false;                         // the open stream has delivered something
  bool reconnecting_ = false;                     // the open stream is a reconnect
  bool relisten_ = false;                         // the open stream is being replaced at once
  bool refreshToken_ = false;                     // the last stream was refused for its token
  int failedReconnects_ = 0;
  std::string lastProblem_;
};

}  // namespace vx::core
