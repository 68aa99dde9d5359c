/*
 * Implements the document store's writes and live queries over gRPC. The three write methods all
 * go through write(), which builds one CommitRequest holding a single write and then loops: fetch
 * an ID token, run commit() with a new context, and then either return, retry once with a
 * refreshed token after UNAUTHENTICATED, or pause and retry after UNAVAILABLE. commit() turns
 * gRPC's callback API into an asio awaitable and posts the result back to the awaiting coroutine's
 * executor. listen() hands the query to a shared ListenStream and returns a Subscription that
 * cancels it.
 */
#include "core/cloud/grpc/grpc_document_store.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/cloud/failed_subscription.h"
#include "core/cloud/grpc/firestore_status_text.h"
#include "core/cloud/grpc/firestore_values.h"

namespace vx::core {

namespace v1 = google::firestore::v1;

namespace {

// Each attempt gets this deadline afresh, because a new context is made for every loop pass.
constexpr std::chrono::milliseconds kCommitDeadline{30000};
// These pauses come before the retries after UNAVAILABLE, and the array's length caps those
// retries at two. A call is therefore sent at most three times for that code: once, again after
// 500 ms, and again after 1500 ms.
constexpr std::chrono::milliseconds kUnavailablePauses[] = {std::chrono::milliseconds(500),
                                                            std::chrono::milliseconds(1500)};

// One Commit call; gRPC answers on its own thread, the awaiting coroutine resumes on its own
// executor (the core thread).
asio::awaitable<grpc::Status> commit(std::shared_ptr<FirestoreConnection> connection,
                                     std::shared_ptr<grpc::ClientContext> context,
                                     std::shared_ptr<v1::CommitRequest> request) {
  // The response is never read, but gRPC writes into it, so it must live until the callback runs.
  auto response = std::make_shared<v1::CommitResponse>();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(grpc::Status)>(
      [&](auto handler) {
        auto home = asio::get_associated_executor(handler);
        // The move-only handler is put behind a shared_ptr so that the lambda stored by gRPC stays
        // copyable, while home remembers where the coroutine must resume.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // Capturing connection, context, request and response keeps all four alive until gRPC has
        // finished with them.
        connection->stub().async()->Commit(
            context.get(), request.get(), response.get(),
            [connection, context, request, response, shared, home](grpc::Status status) {
              // This resumes the coroutine on its own executor rather than on gRPC's thread.
              asio::post(home, [shared, status = std::move(status)]() mutable { (*shared)(std::move(status)); });
            });
      },
      asio::use_awaitable);
}

}  // namespace

// Without a configured project no connection is created, and every entry point returns early on
// configured_.
GrpcDocumentStore::GrpcDocumentStore(const CloudConfig& config, IdTokenProvider& tokens, asio::any_io_executor core,
                                     ListenOptions listenOptions)
    : configured_(config.configured()),
      connection_(config.configured() ? std::make_shared<FirestoreConnection>(config) : nullptr),
      tokens_(tokens),
      core_(std::move(core)),
      listenOptions_(listenOptions) {}

asio::awaitable<Result<void>> GrpcDocumentStore::setDocument(std::string path, nlohmann::ordered_json fields) {
  co_return co_await write(WriteKind::set, std::move(path), std::move(fields));
}

asio::awaitable<Result<void>> GrpcDocumentStore::updateDocument(std::string path, nlohmann::ordered_json fields) {
  co_return co_await write(WriteKind::update, std::move(path), std::move(fields));
}

asio::awaitable<Result<void>> GrpcDocumentStore::mergeDocument(std::string path, nlohmann::ordered_json fields) {
  co_return co_await write(WriteKind::merge, std::move(path), std::move(fields));
}

asio::awaitable<Result<void>> GrpcDocumentStore::write(WriteKind kind, std::string path,
                                                       nlohmann::ordered_json fields) {
  // Before any network use, an unconfigured store, a bad document path or fields that are not a
  // JSON object each fail at once.
  if (!configured_) co_return Result<void>::failure(kDocumentsNotConfiguredText);
  if (!isDocumentPath(path)) co_return Result<void>::failure("Ungültiger Dokumentpfad: " + path);
  if (!fields.is_object()) co_return Result<void>::failure("Die Felder eines Dokuments müssen ein JSON-Objekt sein.");

  auto request = std::make_shared<v1::CommitRequest>();
  request->set_database(connection_->databaseName());
  auto* write = request->add_writes();
  auto* document = write->mutable_update();
  document->set_name(connection_->documentName(path));
  toFirestoreFields(fields, *document->mutable_fields());
  // update restricts the write to the paths that updateFieldPaths derives and requires the
  // document to exist. merge sets a mask without that precondition. set has no mask, so the
  // document ends up with exactly these fields.
  if (kind == WriteKind::update) {
    for (auto& fieldPath : updateFieldPaths(fields))
      write->mutable_update_mask()->add_field_paths(std::move(fieldPath));
    write->mutable_current_document()->set_exists(true);
  } else if (kind == WriteKind::merge) {
    for (auto& fieldPath : mergeFieldPaths(fields)) write->mutable_update_mask()->add_field_paths(std::move(fieldPath));
  }

  auto connection = connection_;  // the store may go away while the call runs
  // From here on the loop reads only locals, never a member of the store.
  IdTokenProvider& tokens = tokens_;
  // refreshed allows one token refresh. unavailable counts the pauses taken and indexes
  // kUnavailablePauses.
  bool refreshed = false;
  std::size_t unavailable = 0;
  for (;;) {
    IdTokenResult token = co_await tokens.idToken(refreshed);
    if (!token.ok()) co_return Result<void>::failure(token.error());
    auto context = connection->newContext(token.value(), kCommitDeadline);
    // The request is reused across retries, but each attempt needs a new ClientContext, since gRPC
    // does not allow a context to serve a second call.
    grpc::Status status = co_await commit(connection, std::move(context), request);
    if (status.ok()) co_return Result<void>::success();
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED && token.value() && !refreshed) {
      refreshed = true;
      continue;
    }
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE && unavailable < std::size(kUnavailablePauses)) {
      // For example, the first UNAVAILABLE waits 500 ms and sets unavailable to 1, the second
      // waits 1500 ms, and a third falls through to the failure below.
      asio::steady_timer pause(co_await asio::this_coro::executor, kUnavailablePauses[unavailable++]);
      {
        std::error_code ignored;
        // A timer error is ignored, and the loop simply retries.
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      continue;
    }
    co_return Result<void>::failure("Speichern in den Cloud-Dokumenten fehlgeschlagen: " + firestoreStatusText(status));
  }
}

Subscription GrpcDocumentStore::listen(std::string collectionPath, std::string field, nlohmann::json value,
                                       SnapshotCallback onSnapshot, ErrorCallback onError) {
  if (!configured_) return failedSubscription(core_, std::move(onError), kDocumentsNotConfiguredText);
  auto stream = std::make_shared<ListenStream>(connection_, tokens_, core_,
                                               LiveQuery{std::move(collectionPath), std::move(field), std::move(value)},
                                               std::move(onSnapshot), std::move(onError), listenOptions_);
  stream->start();
  // The stream lives on in this lambda and in its own posted tasks; resetting the Subscription
  // only cancels it.
  return Subscription([stream = std::move(stream)] { stream->cancel(); });
}

}  // namespace vx::core
