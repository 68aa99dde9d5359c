// The document store over REST: writes against the Firestore emulator, signed in through the
// sign-in emulator (the rules let signed-in users reach practices/… and nothing else), compared
// with what the gRPC store writes; and the answers no commit may take for a write, from a local
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/cloud/grpc/grpc_document_store.h"
#include "core/cloud/rest_auth_service.h"
#include "core/cloud/rest_document_store.h"
#include "core/runtime/core_runtime.h"
#include "host/stores/credential_store.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/emulator_suite.h"
#include "tests/support/event_log.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using test::EventLog;

// Every write failure starts with this prefix; the tests compare what follows it.
constexpr const char* kWriteFailed = "Speichern in den Cloud-Dokumenten fehlgeschlagen: ";

// Reports every live-query error with whether it arrived on the core thread.
Subscription listenFor(CoreRuntime& runtime, DocumentStore& store, EventLog<std::string>& errors,
                       EventLog<std::string>& snapshots) {
  Subscription subscription;
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    subscription = store.listen(
        "practices/p1/pvsSessions", "status", "completed", [&](const QuerySnapshot&) { snapshots.add("snapshot"); },
        [&](const std::string& message) {
          // Prefixes the message when it arrives off the core thread, so an exact comparison of
          // the error text also proves it was delivered on that thread.
          errors.add((runtime.on_core_thread() ? "" : "(not on the core thread) ") + message);
        });
    co_return;
  }());
  return subscription;
}

class RestDocumentsEmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::EmulatorSuite::firestoreUnavailable()) test::sharedEmulators();
  }

  void SetUp() override {
    VX_REQUIRE_FIRESTORE_EMULATOR();
    runtime.start();
    emulators().clearDocuments();
    auth = std::make_unique<RestAuthService>(emulators().config(), http, *credentials, runtime.executor());
    auto signedIn = runtime.run_blocking(auth->signInWithCustomToken(test::emulatorCustomToken("rest-uid")));
    ASSERT_TRUE(signedIn.ok()) << signedIn.error();
    // The factory takes the HttpClient and returns a callable that builds a REST store from
    // config, token provider and executor.
    rest = restDocumentStoreFactory(http)(emulators().config(), *auth, runtime.executor());
    // The gRPC store shares the same config and auth, which makes its writes and error texts the
    // reference for the REST store's.
    grpc = std::make_unique<GrpcDocumentStore>(emulators().config(), *auth, runtime.executor());
  }

  void TearDown() override {
    if (auth) runtime.run_blocking(auth->signOut());
    runtime.stop();
  }

  static test::EmulatorSuite& emulators() { return test::sharedEmulators(); }

  // Blocks until a write finishes on the runtime and returns its result.
  Result<void> run(asio::awaitable<Result<void>> write) { return runtime.run_blocking(std::move(write)); }

  CoreRuntime runtime;
  HttpClient http;
  std::unique_ptr<CredentialStore> credentials = host::make_system_credential_store();
  std::unique_ptr<RestAuthService> auth;
  std::unique_ptr<DocumentStore> rest;
  std::unique_ptr<DocumentStore> grpc;
};

TEST_F(RestDocumentsEmulatorTest, WritesReadBackAsTheGrpcStoreWritesThem) {
  // Covers a double, a null, a bool, an empty array, an empty map, a nested map with a negative
  // integer, and non-ASCII strings, so that each value kind is encoded by both stores.
  auto record = nlohmann::ordered_json::parse(R"({"sessionId":"s1","deviceId":"desktop-bridge-app",
      "status":"pending","createdAt":"2024-05-02T08:00:00.000Z","encryptedSessionData":"PVS_SECURE_CIPHER:abc",
      "exportTimestamp":1714636800000,"ratio":0.25,"failureReason":null,"open":false,"exportedCodes":[],
      "patient":{"id":"123","tags":["ä","€"],"nested":{"deep":-7}},"empty":{}})");
  auto update = nlohmann::ordered_json::parse(R"({"status":"synced","exportedCodes":["SONO","EKG"],
      "patient":{"id":"124"}})");
  auto merge = nlohmann::ordered_json::parse(R"({"status":"online","patient":{"nested":{"more":true}}})");

  // Both stores take the same steps on documents of their own; the documents must agree.
  struct Step {
    const char* name;
    // Takes the store and the document path, so one step can be applied to both stores.
    std::function<asio::awaitable<Result<void>>(DocumentStore&, std::string)> write;
  };
  // The steps run in this order on the same two documents, so update and merge act on what set
  // wrote.
  const Step steps[] = {
      {"set", [&](DocumentStore& s, std::string p) { return s.setDocument(std::move(p), record); }},
      {"update", [&](DocumentStore& s, std::string p) { return s.updateDocument(std::move(p), update); }},
      {"merge", [&](DocumentStore& s, std::string p) { return s.mergeDocument(std::move(p), merge); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Each store writes only its own document; both are then read back and must be equal after
    // every step.
    auto restDone = run(step.write(*rest, "practices/p1/pvsSessions/rest"));
    ASSERT_TRUE(restDone.ok()) << restDone.error();
    auto grpcDone = run(step.write(*grpc, "practices/p1/pvsSessions/grpc"));
    ASSERT_TRUE(grpcDone.ok()) << grpcDone.error();
    auto written = emulators().readDocument("practices/p1/pvsSessions/rest");
    ASSERT_TRUE(written);
    EXPECT_EQ(written, emulators().readDocument("practices/p1/pvsSessions/grpc"));
    // Only the set step can be compared with the record itself, because the later steps change it.
    if (std::string(step.name) == "set") {
      EXPECT_EQ(*written, nlohmann::json::parse(record.dump()));
    }
  }
  // update replaced "patient" as a whole; merge set only the leaf it named.
  auto last = *emulators().readDocument("practices/p1/pvsSessions/rest");
  EXPECT_EQ(last["status"], "online");
  EXPECT_EQ(last["exportedCodes"], nlohmann::json::parse(R"(["SONO","EKG"])"));
  // update left patient as {"id":"124"}; merge then added nested.more, giving
  // {"id":"124","nested":{"more":true}}.
  EXPECT_EQ(last["patient"], nlohmann::json::parse(R"({"id":"124","nested":{"more":true}})"));
  EXPECT_EQ(last["encryptedSessionData"], "PVS_SECURE_CIPHER:abc");
  EXPECT_EQ(last["exportTimestamp"], 1714636800000);

  // merge creates a missing document; set leaves exactly its fields.
  ASSERT_TRUE(run(rest->mergeDocument("practices/p1/bridgeStatus/d1", {{"status", "online"}})).ok());
  // merge on a missing document creates it with only the named field.
  EXPECT_EQ(emulators().readDocument("practices/p1/bridgeStatus/d1"), nlohmann::json::parse(R"({"status":"online"})"));
  ASSERT_TRUE(run(rest->setDocument("practices/p1/pvsSessions/rest", {{"status", "x"}})).ok());
  EXPECT_EQ(emulators().readDocument("practices/p1/pvsSessions/rest"), nlohmann::json::parse(R"({"status":"x"})"));
}

TEST_F(RestDocumentsEmulatorTest, FailuresGiveTheGrpcStoresTexts) {
  const std::string missing = "practices/p1/pvsSessions/none";
  auto restMissing = run(rest->updateDocument(missing, {{"status", "synced"}}));
  auto grpcMissing = run(grpc->updateDocument(missing, {{"status", "synced"}}));
  EXPECT_FALSE(restMissing.ok());
  EXPECT_TRUE(restMissing.error().starts_with(std::string(kWriteFailed) + "Das Dokument existiert nicht"))
      << restMissing.error();
  // Both stores must begin their failure text the same way for a missing document.
  EXPECT_TRUE(grpcMissing.error().starts_with(std::string(kWriteFailed) + "Das Dokument existiert nicht"))
      << grpcMissing.error();
  EXPECT_FALSE(emulators().readDocument(missing));

  auto refused = run(rest->setDocument("forbidden/x", {{"a", 1}}));
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with(std::string(kWriteFailed) + "Zugriff verweigert")) << refused.error();

  // A collection path is rejected with the invalid-path text alone, without the write-failure
  // prefix.
  EXPECT_EQ(run(rest->setDocument("practices/p1/pvsSessions", {{"a", 1}})).error(),
            "Ungültiger Dokumentpfad: practices/p1/pvsSessions");
}

TEST_F(RestDocumentsEmulatorTest, LiveQueryReportsOnceThatItIsNotAvailableHere) {
  emulators().writeDocument("practices/p1/pvsSessions/a", {{"status", "completed"}});
  EventLog<std::string> errors, snapshots;
  // The REST store has no live query: it must report kLiveQueryUnavailableText once, on the core
  // thread, and send no snapshot. The 300 ms wait catches any second report.
  auto subscription = listenFor(runtime, *rest, errors, snapshots);
  ASSERT_TRUE(errors.wait_for(1, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(errors.events(), std::vector<std::string>{kLiveQueryUnavailableText});
  EXPECT_EQ(snapshots.size(), 0u);
}

// ---- answers that are no commit result, from a server on this machine

class FakeTokens final : public IdTokenProvider {
 public:
  // Each forced refresh advances the number, so the first token is "token-1" and the token after
  // one refresh is "token-2"; the server can tell the tries apart by it.
  asio::awaitable<IdTokenResult> idToken(bool forceRefresh) override {
    if (forceRefresh) ++generation_;
    co_return IdTokenResult::success("token-" + std::to_string(generation_));
  }

 private:
  int generation_ = 1;
};

class RestDocumentsAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime.start(); }
  void TearDown() override { runtime.stop(); }

  // A store whose document service is `server`.
  std::unique_ptr<DocumentStore> storeFor(const test::CannedServer& server) {
    CloudConfig config;
    config.projectId = "demo-rest";
    config.firestoreEmulatorHost = server.base().substr(std::string("http://").size());
    return restDocumentStoreFactory(http)(config, tokens, runtime.executor());
  }

  CoreRuntime runtime;
  HttpClient http;
  FakeTokens tokens;
};

// A commit answer with one write result, as a successful single-document write receives.
constexpr const char* kCommitted =
    R"({"writeResults":[{"updateTime":"2024-05-02T08:00:00.000000Z"}],"commitTime":"2024-05-02T08:00:00.000000Z"})";

TEST_F(RestDocumentsAnswerTest, AnythingButTheServicesConfirmationFailsTheWrite) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;  // the message after the common prefix
  };
  // This advice is appended only to the redirect and not-a-confirmation texts, which point at
  // something standing between client and service.
  const std::string advice =
      " – vermutlich steht ein Proxy oder eine Anmeldeseite dazwischen. Bitte Internetverbindung und "
      "Proxy-Einstellungen prüfen.";
  const Case cases[] = {
      {"redirect",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/login\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "Der Dokumentendienst hat auf eine andere Adresse umgeleitet (HTTP 302)" + advice},
      {"portal page", test::http_response("200 OK", "<html><body>Anmeldung</body></html>", "text/html"),
       "Die Antwort des Dokumentendienstes ist keine Bestätigung (HTTP 200)" + advice},
      {"empty 200", test::http_response("200 OK", ""),
       "Die Antwort des Dokumentendienstes ist keine Bestätigung (HTTP 200)" + advice},
      {"other JSON", test::http_response("200 OK", R"({"ok":true})"),
       "Die Antwort des Dokumentendienstes ist keine Bestätigung (HTTP 200)" + advice},
      {"missing document",
       test::http_response("404 Not Found",
                           R"({"error":{"code":404,"message":"no entity to update","status":"NOT_FOUND"}})"),
       "Das Dokument existiert nicht (no entity to update)"},
      {"proxy error page", test::http_response("403 Forbidden", "<html>blocked</html>", "text/html"),
       "Zugriff verweigert (HTTP 403)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so requests() counts only that case's tries.
    test::CannedServer server([&](const std::string&) { return c.answer; });
    auto store = storeFor(server);
    auto status = runtime.run_blocking(store->updateDocument("practices/p1/pvsSessions/s1", {{"status", "synced"}}));
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error(), kWriteFailed + c.expected);
    // Each of these answers must end the write after a single request.
    EXPECT_EQ(server.requests().size(), 1u) << "tried again although no try can help";
  }
}

TEST_F(RestDocumentsAnswerTest, CommitIsAddressedAndAuthorisedAsTheServiceExpects) {
  test::CannedServer server([&](const std::string&) { return test::http_response("200 OK", kCommitted); });
  auto store = storeFor(server);
  auto status = runtime.run_blocking(store->mergeDocument("practices/p1/bridgeStatus/d1", {{"status", "online"}}));
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  // The write goes as a POST to the commit endpoint of the configured project and the default
  // database.
  EXPECT_TRUE(request.starts_with("POST /v1/projects/demo-rest/databases/(default)/documents:commit HTTP/1.1\r\n"))
      << request;
  // The first try uses the token obtained without a forced refresh.
  EXPECT_NE(request.find("\r\nAuthorization: Bearer token-1\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request;
  auto body = nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["writes"][0]["update"]["name"],
            "projects/demo-rest/databases/(default)/documents/practices/p1/bridgeStatus/d1");
  // A merge sends an updateMask that lists only the fields it names, here just "status".
  EXPECT_EQ(body["writes"][0]["updateMask"]["fieldPaths"], nlohmann::json::array({"status"}));
}

TEST_F(RestDocumentsAnswerTest, RefusedTokenIsRefreshedOnceAndAnUnreachableServiceTriedThreeTimes) {
  const std::string unauthenticated = test::http_response(
      "401 Unauthorized", R"({"error":{"code":401,"message":"token expired","status":"UNAUTHENTICATED"}})");
  {
    // Refuses token-1 and accepts anything else, so the write succeeds on its second try, after
    // one forced refresh has produced token-2.
    test::CannedServer server([&](const std::string& request) {
      return request.find("Bearer token-1") != std::string::npos ? unauthenticated
                                                                 : test::http_response("200 OK", kCommitted);
    });
    auto store = storeFor(server);
    auto status = runtime.run_blocking(store->setDocument("practices/p1/pvsSessions/s1", {{"a", 1}}));
    EXPECT_TRUE(status.ok()) << status.error();
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[1].find("Bearer token-2"), std::string::npos);
  }
  {
    // Refuses every token: after one refresh and a second refusal the write fails, so exactly two
    // requests.
    test::CannedServer server([&](const std::string&) { return unauthenticated; });
    auto store = storeFor(server);
    auto status = runtime.run_blocking(store->setDocument("practices/p1/pvsSessions/s1", {{"a", 1}}));
    EXPECT_EQ(status.error(), std::string(kWriteFailed) + "Anmeldung ungültig oder abgelaufen (token expired)");
    EXPECT_EQ(server.requests().size(), 2u);
  }
  {
    // A 503 answer is retried, and after three tries the write fails with the unreachable text.
    test::CannedServer server([&](const std::string&) {
      return test::http_response("503 Service Unavailable", "<html>down</html>", "text/html");
    });
    auto store = storeFor(server);
    auto status = runtime.run_blocking(store->setDocument("practices/p1/pvsSessions/s1", {{"a", 1}}));
    EXPECT_EQ(status.error(), std::string(kWriteFailed) + "Der Dokumentendienst ist nicht erreichbar (HTTP 503)");
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

TEST_F(RestDocumentsAnswerTest, LiveQueryReportsUnavailableAndNothingAfterCancel) {
  test::CannedServer server([&](const std::string&) { return std::nullopt; });
  auto store = storeFor(server);
  EventLog<std::string> errors, snapshots;
  auto subscription = listenFor(runtime, *store, errors, snapshots);
  ASSERT_TRUE(errors.wait_for(1, 5s));
  EXPECT_EQ(errors.events(), std::vector<std::string>{kLiveQueryUnavailableText});
  // The unavailable report comes without any request reaching the server.
  EXPECT_TRUE(server.requests().empty());

  // Cancelled before the core thread got to it: no report.
  EventLog<std::string> lateErrors;
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    // listen and reset run in the same coroutine step, so the subscription is gone before the core
    // thread could deliver its report; the 200 ms wait gives a report time to arrive if one were
    // still sent.
    auto cancelled = store->listen("practices/p1/pvsSessions", "status", "completed", nullptr,
                                   [&](const std::string& message) { lateErrors.add(message); });
    cancelled.reset();
    co_return;
  }());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lateErrors.size(), 0u);
}

}  // namespace
}  // namespace vx::core
