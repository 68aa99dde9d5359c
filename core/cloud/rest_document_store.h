#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "core/cloud/cloud_config.h"
#include "core/cloud/cloud_services.h"
#include "core/cloud/firestore_error_text.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/id_token_provider.h"
#include "core/runtime/http_client.h"

namespace vx::core {

// What a live query reports where only the REST client exists: the session feed logs it, the
// status shows it, and the poller carries on.
inline constexpr const char* kLiveQueryUnavailableText =
    "Live-Abfrage auf dieser Plattform nicht verfügbar – abgeschlossene Sitzungen kommen über die "
    "regelmäßige Abfrage.";

// The document store over the REST API of the document service (Firestore v1,
// POST …/documents:commit with one `update` write), through the bridge's HTTP client, for
// platforms without gRPC. Writes behave as GrpcDocumentStore's: the same three kinds, the
// signed-in user's ID token as "Authorization: Bearer", a refused token (UNAUTHENTICATED / 401)
// refreshed and sent once more, an unreachable service (no answer, UNAVAILABLE) tried twice more
// after short pauses, and failures in the same German texts. An answer that is no commit result
// — a redirect (never followed), or a 2xx whose body is not the service's JSON (a proxy's or
// portal's page) — is a failure, never a write. The emulator (FIRESTORE_EMULATOR_HOST) is spoken
// to over plain HTTP on this machine, production over HTTPS.
//
// There is no live query over REST: listen() reports kLiveQueryUnavailableText once, on the core
// thread, and nothing else. Without a configured project nothing is sent: writes fail and live
// queries report kDocumentsNotConfiguredText. `http` and `tokens` must outlive the store and the
// writes it started.
class RestDocumentStore final : public DocumentStore {
 public:
  RestDocumentStore(const CloudConfig& config, HttpClient& http, IdTokenProvider& tokens, asio::any_io_executor core);

  asio::awaitable<Result<void>> setDocument(std::string path, nlohmann::ordered_json fields) override;
  asio::awaitable<Result<void>> updateDocument(std::string path, nlohmann::ordered_json fields) override;
  asio::awaitable<Result<void>> mergeDocument(std::string path, nlohmann::ordered_json fields) override;
  [[nodiscard]] Subscription listen(std::string collectionPath, std::string field, nlohmann::json value,
                                    SnapshotCallback onSnapshot, ErrorCallback onError) override;

 private:
  enum class WriteKind { set, update, merge };
  asio::awaitable<Result<void>> write(WriteKind kind, std::string path, nlohmann::ordered_json fields);

  bool configured_;
  std::string databaseName_;  // "projects/<p>/databases/(default)"
  std::string commitUrl_;
  HttpClient& http_;
  IdTokenProvider& tokens_;
  asio::any_io_executor core_;
};

// The base address of the document service's REST API: "https://firestore.googleapis.com", or
// "http://<host:port>" of the emulator.
std::string firestoreRestBase(const CloudConfig& config);

// The factory the composition of a platform without gRPC passes to CloudServices: it makes a
// RestDocumentStore on `http`, which must outlive every store it makes.
DocumentStoreFactory restDocumentStoreFactory(HttpClient& http);

}  // namespace vx::core
