/*
 * Runs one live query as a chain of gRPC Listen calls, with all of its state changed only on the
 * core thread. open() fetches a token, builds the request from the view's target id and resume
 * token, and starts a Call. The Call posts each response to received() and its end to ended(),
 * tagged with an attempt number so that reports from replaced calls are dropped. received() feeds
 * the LiveQueryView and reports snapshots, fails, or cancels for a relisten, while ended() chooses
 * between reopening at once, reconnecting after a growing pause, and failing. cancel() and fail()
 * set ended_, after which every entry point returns early.
 */
#include "core/cloud/grpc/listen_stream.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/cloud/grpc/firestore_status_text.h"
#include "core/cloud/grpc/firestore_values.h"

namespace vx::core {

namespace v1 = google::firestore::v1;

// An odd segment count names a collection. For example, "practices/p1/pvsSessions" has three
// segments, which gives the parent databaseName/documents/practices/p1 and the id pvsSessions,
// while "practices" alone has the parent databaseName/documents.
std::optional<v1::ListenRequest> makeListenRequest(const FirestoreConnection& connection, const LiveQuery& query,
                                                   std::int32_t targetId, const std::string& resumeToken) {
  const std::string& path = query.collectionPath;
  // Empty segments, caused by a leading, trailing or doubled slash, are rejected before the
  // segments are counted.
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string::npos)
    return std::nullopt;
  auto segments = std::count(path.begin(), path.end(), '/') + 1;
  if (segments % 2 == 0) return std::nullopt;
  auto slash = path.rfind('/');
  std::string parent = connection.databaseName() + "/documents";
  if (slash != std::string::npos) parent += "/" + path.substr(0, slash);
  std::string collection = slash == std::string::npos ? path : path.substr(slash + 1);

  v1::ListenRequest request;
  request.set_database(connection.databaseName());
  auto* target = request.mutable_add_target();
  target->set_target_id(targetId);
  if (!resumeToken.empty()) target->set_resume_token(resumeToken);
  auto* queryTarget = target->mutable_query();
  queryTarget->set_parent(parent);
  auto* structured = queryTarget->mutable_structured_query();
  structured->add_from()->set_collection_id(collection);
  auto* where = structured->mutable_where();
  if (query.value.is_null()) {
    // Equality with null is its own operator; "== null" would match nothing.
    auto* unary = where->mutable_unary_filter();
    unary->set_op(v1::StructuredQuery::UnaryFilter::IS_NULL);
    unary->mutable_field()->set_field_path(fieldPathSegment(query.field));
  } else {
    auto* filter = where->mutable_field_filter();
    filter->mutable_field()->set_field_path(fieldPathSegment(query.field));
    filter->set_op(v1::StructuredQuery::FieldFilter::EQUAL);
    toFirestoreValue(nlohmann::ordered_json(query.value), *filter->mutable_value());
  }
  return request;
}

// One Listen call. It lives from start until gRPC reports its end, then deletes itself. Its
// reactions run on gRPC's threads and only post to the core thread; the context is shared with
// the stream on the core thread, which cancels through it.
class ListenStream::Call final : public grpc::ClientBidiReactor<v1::ListenRequest, v1::ListenResponse> {
 public:
  // owner_ is weak so that a Call outliving its stream posts into nothing. The context is shared
  // so that the stream can cancel through it.
  Call(std::weak_ptr<ListenStream> owner, asio::any_io_executor core, std::uint64_t attempt,
       std::shared_ptr<grpc::ClientContext> context, std::shared_ptr<FirestoreConnection> connection,
       v1::ListenRequest request)
      : owner_(std::move(owner)),
        core_(std::move(core)),
        attempt_(attempt),
        context_(std::move(context)),
        connection_(std::move(connection)),
        request_(std::move(request)) {}

  // The one request that adds the target and the first read are queued before StartCall; no later
  // write follows.
  void start() {
    connection_->stub().async()->Listen(context_.get(), this);
    StartWrite(&request_);
    StartRead(&response_);
    StartCall();
  }

  void OnReadDone(bool ok) override {
    if (!ok) return;  // the stream ends; OnDone follows
    // The message moves into the posted task and is cleared before reuse, so each read starts from
    // an empty message.
    asio::post(core_, [owner = owner_, attempt = attempt_, response = std::move(response_)] {
      if (auto stream = owner.lock()) stream->received(attempt, response);
    });
    response_.Clear();
    StartRead(&response_);
  }

  void OnDone(const grpc::Status& status) override {
    asio::post(core_, [owner = owner_, attempt = attempt_, status] {
      if (auto stream = owner.lock()) stream->ended(attempt, status);
    });
    // OnDone is the reactor's last callback, so the Call frees itself here and touches no member
    // afterwards.
    delete this;
  }

 private:
  std::weak_ptr<ListenStream> owner_;
  asio::any_io_executor core_;
  std::uint64_t attempt_;
  std::shared_ptr<grpc::ClientContext> context_;
  std::shared_ptr<FirestoreConnection> connection_;
  v1::ListenRequest request_;
  v1::ListenResponse response_;
};

ListenStream::ListenStream(std::shared_ptr<FirestoreConnection> connection, IdTokenProvider& tokens,
                           asio::any_io_executor core, LiveQuery query, DocumentStore::SnapshotCallback onSnapshot,
                           DocumentStore::ErrorCallback onError, ListenOptions options)
    : connection_(std::move(connection)),
      tokens_(tokens),
      core_(std::move(core)),
      query_(std::move(query)),
      onSnapshot_(std::move(onSnapshot)),
      onError_(std::move(onError)),
      options_(options) {}

ListenStream::~ListenStream() {
  // Cancelling an open call drives it to OnDone, where it deletes itself.
  if (context_) context_->TryCancel();
}

void ListenStream::start() {
  // self keeps the stream alive until open() runs on the core thread.
  asio::post(core_, [self = shared_from_this()] { self->open(); });
}

void ListenStream::cancel() {
  ended_ = true;
  // Dropping the callbacks releases what they capture. The cancelled call's end is still posted,
  // but ended() returns early on ended_.
  onSnapshot_ = nullptr;
  onError_ = nullptr;
  if (context_) context_->TryCancel();
}

void ListenStream::fail(const std::string& message) {
  if (ended_) return;
  ended_ = true;
  if (context_) context_->TryCancel();
  // The callback is moved out and the members are cleared before it runs, so the callback may drop
  // the subscription freely.
  auto onError = std::move(onError_);
  onSnapshot_ = nullptr;
  onError_ = nullptr;
  if (onError) onError(message);
}

void ListenStream::open() {
  if (ended_) return;
  // The increment makes every later report from the previous call stale, including its pending
  // end.
  std::uint64_t attempt = ++attempt_;
  view_.restart();
  answered_ = false;
  relisten_ = false;
  asio::co_spawn(
      core_,
      [](std::shared_ptr<ListenStream> self, std::uint64_t attempt) -> asio::awaitable<void> {
        // A refresh is asked for only on the open that follows an UNAUTHENTICATED end.
        bool refresh = std::exchange(self->refreshToken_, false);
        IdTokenResult token = co_await self->tokens_.idToken(refresh);
        // A cancel or a newer open during the token wait makes this attempt moot.
        if (self->ended_ || attempt != self->attempt_) co_return;
        if (!token.ok()) {
          // No token now (no network for the refresh): a failed reconnect like any other.
          self->ended(attempt, grpc::Status(grpc::StatusCode::UNAVAILABLE, token.error()));
          co_return;
        }
        auto request =
            makeListenRequest(*self->connection_, self->query_, self->view_.targetId(), self->view_.resumeToken());
        if (!request) {
          self->fail("Ungültiger Sammlungspfad für die Live-Abfrage: " + self->query_.collectionPath);
          co_return;
        }
        // No deadline is set, so the stream stays open until it is cancelled or breaks.
        self->context_ = self->connection_->newContext(token.value(), std::nullopt);
        // The Call owns itself and is deleted in OnDone.
        auto* call = new Call(self->weak_from_this(), self->core_, attempt, self->context_, self->connection_,
                              std::move(*request));
        call->start();
      }(shared_from_this(), attempt),
      asio::detached);
}

void ListenStream::received(std::uint64_t attempt, const v1::ListenResponse& response) {
  // While a relisten is pending, the doomed call's remaining responses are kept away from the
  // view.
  if (ended_ || attempt != attempt_ || relisten_) return;
  // The first answer shows that the connection works again, so the count of failed reconnects
  // starts over.
  if (!answered_) {
    answered_ = true;
    failedReconnects_ = 0;
    reconnecting_ = false;
  }
  auto step = view_.apply(response);
  if (step.error) {
    // A google.rpc code and a gRPC status code share numbering, so the cause converts directly to
    // a Status for the message text.
    grpc::Status cause(static_cast<grpc::StatusCode>(step.error->code()), step.error->message());
    fail("Die Live-Abfrage der Cloud-Dokumente wurde vom Dienst beendet: " + firestoreStatusText(cause));
    return;
  }
  if (step.relisten) {
    // The server's count says our set went wrong: listen afresh, the view reports the difference.
    relisten_ = true;
    if (context_) context_->TryCancel();
    return;
  }
  if (step.snapshot && onSnapshot_) {
    auto onSnapshot = onSnapshot_;  // the callback may cancel the query
    onSnapshot(*step.snapshot);
  }
}

void ListenStream::ended(std::uint64_t attempt, const grpc::Status& status) {
  if (ended_ || attempt != attempt_) return;
  // A relisten reopens at once, without a pause and without counting. The filter check has already
  // cleared the view's token, so the new call receives the whole set.
  if (relisten_) {
    open();
    return;
  }
  if (isPermanentFirestoreError(status.error_code())) {
    fail("Die Live-Abfrage der Cloud-Dokumente ist fehlgeschlagen: " + firestoreStatusText(status));
    return;
  }
  lastProblem_ = firestoreStatusText(status);
  if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED) refreshToken_ = true;
  // Only a reconnect that ended before any answer counts, so the first break after a working
  // stream starts at zero.
  if (reconnecting_ && !answered_) ++failedReconnects_;
  if (failedReconnects_ >= options_.reconnectLimit) {
    fail("Die Verbindung der Live-Abfrage zu den Cloud-Dokumenten ließ sich nach " + std::to_string(failedReconnects_) +
         " Versuchen nicht wiederherstellen: " + lastProblem_);
    return;
  }
  auto pause = options_.firstPause;
  // With the defaults, 0, 1, 2, 3 and 4 failed reconnects wait 1000, 2000, 4000, 8000 and 16000
  // ms, and the fifth fails the query instead. The doubling stops at longestPause, and min caps
  // the pause at 30000 ms.
  for (int i = 0; i < failedReconnects_ && pause < options_.longestPause; ++i) pause *= 2;
  reopenAfter(std::min(pause, options_.longestPause));
}

void ListenStream::reopenAfter(std::chrono::milliseconds pause) {
  reconnecting_ = true;
  // The timer is captured by its own handler so it lives until it fires. The weak pointer skips
  // the reopen for a destroyed stream, and open() returns early if the query was cancelled.
  auto timer = std::make_shared<asio::steady_timer>(core_, pause);
  timer->async_wait([timer, weak = weak_from_this()](std::error_code) {
    if (auto self = weak.lock()) self->open();
  });
}

}  // namespace vx::core
