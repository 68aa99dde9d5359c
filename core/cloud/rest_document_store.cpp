/*
 * Sends each document write to the document service as one commit POST and turns the answer into
 * success or a German operator text. write() checks the configuration, the path and the fields,
 * then builds the commit body once. It then loops: it asks for an ID token, sends the request made
 * by commitRequest, and lets judge() sort the answer into written, refused token, unavailable or
 * failed. A refused token earns one refresh and resend, an unavailable service is retried after
 * the pauses in kUnavailablePauses, and every other outcome ends the write with
 * kWriteFailedPrefix. listen() sends nothing and only hands its error callback to
 * failedSubscription.
 */
#include "core/cloud/rest_document_store.h"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <iterator>

#include "core/cloud/failed_subscription.h"
#include "core/cloud/firestore_error_text.h"
#include "core/cloud/firestore_field_paths.h"
#include "core/cloud/firestore_rest_json.h"

namespace vx::core {

namespace {

constexpr const char* kWriteFailedPrefix = "Speichern in den Cloud-Dokumenten fehlgeschlagen: ";
constexpr const char* kNotAnAnswerAdvice =
    " – vermutlich steht ein Proxy oder eine Anmeldeseite dazwischen. Bitte Internetverbindung und "
    "Proxy-Einstellungen prüfen.";
// Indexed by the number of unavailable answers so far: 500 ms after the first and 1500 ms after
// the second. A third unavailable answer finds no entry and fails, so unavailability costs at most
// three sends.
constexpr std::chrono::milliseconds kUnavailablePauses[] = {std::chrono::milliseconds(500),
                                                            std::chrono::milliseconds(1500)};

// How one answer to a commit is to be taken.
struct CommitOutcome {
  enum class Kind { written, refusedToken, unavailable, failed } kind;
  std::string text;  // the operator's text for `failed`, and for the last `unavailable`
};

// Sorts one HTTP result into a CommitOutcome. With no response, only HttpFailure::no_response
// counts as unavailable and is retried; every other transport failure is final. With a response, a
// 3xx fails, a 2xx is judged by its body, and all other statuses are read through restErrorOf.
CommitOutcome judge(const HttpResult& result) {
  using Kind = CommitOutcome::Kind;
  if (!result.response) {
    if (result.failure == HttpFailure::no_response)
      return {Kind::unavailable, firestoreErrorText(FirestoreCode::unavailable, result.message)};
    return {Kind::failed, firestoreErrorText(FirestoreCode::unknown, result.message)};
  }
  const HttpResponse& response = *result.response;
  const std::string status = "HTTP " + std::to_string(response.status);
  if (response.status >= 300 && response.status < 400)
    return {Kind::failed,
            "Der Dokumentendienst hat auf eine andere Adresse umgeleitet (" + status + ")" + kNotAnAnswerAdvice};
  if (response.status >= 200 && response.status < 300) {
    // Only the service's own confirmation counts as written.
    auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (json.is_object() && json.contains("commitTime")) return {Kind::written, {}};
    return {Kind::failed,
            "Die Antwort des Dokumentendienstes ist keine Bestätigung (" + status + ")" + kNotAnAnswerAdvice};
  }
  RestError error = restErrorOf(response.status, response.body);
  std::string text = firestoreErrorText(error.code, error.detail);
  // A plain 401 counts as a refused token even when restErrorOf finds no code in the body, so an
  // unreadable 401 still gets the single refresh.
  if (error.code == FirestoreCode::unauthenticated || response.status == 401) return {Kind::refusedToken, text};
  if (error.code == FirestoreCode::unavailable) return {Kind::unavailable, text};
  return {Kind::failed, text};
}

// Built outside the coroutine: GCC 12 (MinGW) miscompiles braced aggregates inside them.
HttpRequest commitRequest(const std::string& url, const std::string& body, const std::optional<std::string>& idToken) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  if (idToken) request.headers.emplace_back("Authorization", "Bearer " + *idToken);
  request.body = body;
  return request;
}

}  // namespace

std::string firestoreRestBase(const CloudConfig& config) {
  if (config.firestoreEmulatorHost) return "http://" + *config.firestoreEmulatorHost;
  return "https://firestore.googleapis.com";
}

RestDocumentStore::RestDocumentStore(const CloudConfig& config, HttpClient& http, IdTokenProvider& tokens,
                                     asio::any_io_executor core)
    : configured_(config.configured()),
      databaseName_(config.databaseName()),
      commitUrl_(firestoreRestBase(config) + "/v1/" + config.databaseName() + "/documents:commit"),
      http_(http),
      tokens_(tokens),
      core_(std::move(core)) {}

asio::awaitable<Result<void>> RestDocumentStore::setDocument(std::string path, nlohmann::ordered_json fields) {
  co_return co_await write(WriteKind::set, std::move(path), std::move(fields));
}

asio::awaitable<Result<void>> RestDocumentStore::updateDocument(std::string path, nlohmann::ordered_json fields) {
  co_return co_await write(WriteKind::update, std::move(path), std::move(fields));
}

asio::awaitable<Result<void>> RestDocumentStore::mergeDocument(std::string path, nlohmann::ordered_json fields) {
  co_return co_await write(WriteKind::merge, std::move(path), std::move(fields));
}

asio::awaitable<Result<void>> RestDocumentStore::write(WriteKind kind, std::string path,
                                                       nlohmann::ordered_json fields) {
  // The checks run in this order and fail before any token is requested or any request is sent.
  if (!configured_) co_return Result<void>::failure(kDocumentsNotConfiguredText);
  if (!isDocumentPath(path)) co_return Result<void>::failure("Ungültiger Dokumentpfad: " + path);
  if (!fields.is_object()) co_return Result<void>::failure("Die Felder eines Dokuments müssen ein JSON-Objekt sein.");

  const RestWriteKind restKind = kind == WriteKind::set      ? RestWriteKind::set
                                 : kind == WriteKind::update ? RestWriteKind::update
                                                             : RestWriteKind::merge;
  // The body is serialised once and resent unchanged on every retry of the loop.
  const std::string body = restCommitBody(restKind, databaseName_ + "/documents/" + path, fields);
  const std::string url = commitUrl_;  // the store may go away while the call runs
  // From here on the loop reads only locals, never a member of the store.
  HttpClient& http = http_;
  IdTokenProvider& tokens = tokens_;
  // refreshed is passed to idToken, so the second round asks for a new token; it also limits the
  // refresh to one.
  bool refreshed = false;
  std::size_t unavailable = 0;
  for (;;) {
    IdTokenResult token = co_await tokens.idToken(refreshed);
    if (!token.ok()) co_return Result<void>::failure(token.error());
    CommitOutcome outcome = judge(co_await http.send(commitRequest(url, body, token.value())));
    switch (outcome.kind) {
      case CommitOutcome::Kind::written:
        co_return Result<void>::success();
      case CommitOutcome::Kind::refusedToken:
        // Without a token there is nothing to refresh, so a refusal is final; after one refresh a
        // second refusal is final too.
        if (token.value() && !refreshed) {
          refreshed = true;
          continue;
        }
        break;
      case CommitOutcome::Kind::unavailable:
        if (unavailable < std::size(kUnavailablePauses)) {
          // The timer runs on the coroutine's own executor. Because the wait's error is ignored, a
          // cancelled wait still goes on to the next attempt.
          asio::steady_timer pause(co_await asio::this_coro::executor, kUnavailablePauses[unavailable++]);
          std::error_code ignored;
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          continue;
        }
        break;
      case CommitOutcome::Kind::failed:
        break;
    }
    // Reached by a final failure, by a second refused token and by a third unavailable answer; the
    // text is the one judge() gave the last answer.
    co_return Result<void>::failure(kWriteFailedPrefix + outcome.text);
  }
}

Subscription RestDocumentStore::listen(std::string, std::string, nlohmann::json, SnapshotCallback,
                                       ErrorCallback onError) {
  // No request is made. The error callback receives the live-query text when a project is
  // configured, and the not-configured text otherwise.
  return failedSubscription(core_, std::move(onError),
                            configured_ ? kLiveQueryUnavailableText : kDocumentsNotConfiguredText);
}

DocumentStoreFactory restDocumentStoreFactory(HttpClient& http) {
  // The lambda captures http by reference, so every store it makes shares that one client.
  return [&http](const CloudConfig& config, IdTokenProvider& tokens,
                 asio::any_io_executor core) -> std::unique_ptr<DocumentStore> {
    return std::make_unique<RestDocumentStore>(config, http, tokens, std::move(core));
  };
}

}  // namespace vx::core
