// Writes and live queries against the Firestore emulator, signed in through the sign-in
// emulator; the emulator's rules let signed-in users reach practices/… and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cloud/grpc/grpc_document_store.h"
#include "core/cloud/rest_auth_service.h"
#include "core/runtime/core_runtime.h"
#include "host/stores/credential_store.h"
#include "tests/support/emulator_suite.h"
#include "tests/support/event_log.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using test::EventLog;

// "added a completed, removed b synced" — kind, id and status of each change in order.
std::string describe(const QuerySnapshot& snapshot) {
  // Joins one entry per change with ", ", so a snapshot with no changes gives an empty string and
  // a single change has no separator at all.
  std::string text;
  for (const auto& change : snapshot.changes) {
    if (!text.empty()) text += ", ";
    text += change.kind == DocumentChange::Kind::added      ? "added "
            : change.kind == DocumentChange::Kind::modified ? "modified "
                                                            : "removed ";
    // A change whose data has no "status" field shows "?" in place of a status; for example, an
    // added document "a" with status "completed" reads "added a completed".
    text += change.id + " " + change.data.value("status", "?");
  }
  return text;
}

// Both logs are filled only by the callbacks that listen() installs, and the tests block on their
// counts with wait_for.
struct Listener {
  EventLog<std::string> snapshots;
  EventLog<std::string> errors;
};

class CloudDocumentsTest : public ::testing::Test {
 protected:
  // The shared emulators are started once for the whole suite, and only when the Firestore
  // emulator can be used.
  static void SetUpTestSuite() {
    if (!test::EmulatorSuite::firestoreUnavailable()) test::sharedEmulators();
  }

  void SetUp() override {
    VX_REQUIRE_FIRESTORE_EMULATOR();
    // The runtime must be running before any run_blocking call below. Clearing the documents
    // matters because the emulators are shared, so each test starts on an empty database.
    runtime.start();
    emulators().clearDocuments();
    // A fresh auth service per test, signed in as "documents-uid", so the emulator's rules let
    // this test reach practices/… paths; ASSERT_TRUE ends the test if sign-in fails.
    auth = std::make_unique<RestAuthService>(emulators().config(), http, *credentials, runtime.executor());
    auto signedIn = runtime.run_blocking(auth->signInWithCustomToken(test::emulatorCustomToken("documents-uid")));
    ASSERT_TRUE(signedIn.ok()) << signedIn.error();
  }

  void TearDown() override {
    // auth is null when SetUp stopped before creating it. Sign-out runs before stop() because
    // run_blocking needs the runtime still running.
    if (auth) runtime.run_blocking(auth->signOut());
    runtime.stop();
  }

  static test::EmulatorSuite& emulators() { return test::sharedEmulators(); }

  // Every store shares the fixture's signed-in auth and the runtime's executor; tests that restart
  // or lose the emulator pass their own reconnect pauses in options.
  std::unique_ptr<GrpcDocumentStore> makeStore(const CloudConfig& config, ListenOptions options = {}) {
    return std::make_unique<GrpcDocumentStore>(config, *auth, runtime.executor(), options);
  }

  // Subscribes from inside the runtime through run_blocking, filtering on the "status" field
  // equalling status. Both callbacks hold the listener by reference, so the listener must outlive
  // the returned subscription.
  Subscription listen(DocumentStore& store, Listener& listener, std::string collection,
                      nlohmann::json status = "completed") {
    Subscription subscription;
    runtime.run_blocking([&]() -> asio::awaitable<void> {
      subscription = store.listen(
          std::move(collection), "status", std::move(status),
          [&listener](const QuerySnapshot& snapshot) { listener.snapshots.add(describe(snapshot)); },
          [&listener](const std::string& message) { listener.errors.add(message); });
      co_return;
    }());
    return subscription;
  }

  // Members are destroyed in reverse order, so auth goes before credentials, http and the runtime
  // it was built on.
  CoreRuntime runtime;
  HttpClient http;
  std::unique_ptr<CredentialStore> credentials = host::make_system_credential_store();
  std::unique_ptr<RestAuthService> auth;
};

TEST_F(CloudDocumentsTest, CreateUpdateAndMergeWriteAsSpecified) {
  auto store = makeStore(emulators().config());
  const std::string path = "practices/p1/pvsSessions/s1";
  auto record = nlohmann::ordered_json::parse(R"({"sessionId":"s1","deviceId":"desktop-bridge-app",
      "status":"pending","createdAt":"2024-05-02T08:00:00.000Z","updatedAt":"2024-05-02T08:00:00.000Z",
      "encryptedSessionData":"PVS_SECURE_CIPHER:abc","exportTimestamp":1714636800000,"exportedCodes":[]})");
  // set on a new path creates the document with exactly the record's fields.
  ASSERT_TRUE(runtime.run_blocking(store->setDocument(path, record)).ok());
  // record is an ordered_json; dumping and reparsing it gives a plain json that can be compared
  // with what the emulator reads back.
  EXPECT_EQ(emulators().readDocument(path), nlohmann::json::parse(record.dump()));

  // update: named fields set, the others kept.
  auto update = nlohmann::ordered_json::parse(
      R"({"status":"synced","updatedAt":"2024-05-02T09:00:00.000Z","exportedCodes":["SONO","EKG"]})");
  auto updated = runtime.run_blocking(store->updateDocument(path, update));
  ASSERT_TRUE(updated.ok()) << updated.error();
  auto afterUpdate = *emulators().readDocument(path);
  EXPECT_EQ(afterUpdate["status"], "synced");
  EXPECT_EQ(afterUpdate["exportedCodes"], nlohmann::json::parse(R"(["SONO","EKG"])"));
  EXPECT_EQ(afterUpdate["encryptedSessionData"], "PVS_SECURE_CIPHER:abc");
  // Fields the update did not name keep their values, including the large integer timestamp, which
  // must come back as the same integer.
  EXPECT_EQ(afterUpdate["exportTimestamp"], 1714636800000);

  // update of a missing document fails and creates nothing.
  auto missing = runtime.run_blocking(store->updateDocument("practices/p1/pvsSessions/none", update));
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(
      missing.error().starts_with("Speichern in den Cloud-Dokumenten fehlgeschlagen: Das Dokument existiert nicht"))
      << missing.error();
  // readDocument yields nothing for an absent document, so the failed update must not have created
  // one.
  EXPECT_FALSE(emulators().readDocument("practices/p1/pvsSessions/none"));

  // merge: creates a missing document, keeps fields it does not name.
  const std::string heartbeat = "practices/p1/bridgeStatus/device-1";
  auto beat =
      nlohmann::ordered_json::parse(R"({"deviceId":"device-1","status":"online","lastActive":"a","updatedAt":"a"})");
  ASSERT_TRUE(runtime.run_blocking(store->mergeDocument(heartbeat, beat)).ok());
  // Adds a "note" field behind the store's back, as another writer would; the next merge must not
  // drop it.
  emulators().writeDocument(
      heartbeat,
      nlohmann::ordered_json::parse(
          R"({"deviceId":"device-1","status":"online","lastActive":"a","updatedAt":"a","note":"von der Cloud"})"));
  // This merge names only lastActive and updatedAt, so those change to "b" and deviceId, status
  // and note stay as they were.
  ASSERT_TRUE(runtime.run_blocking(store->mergeDocument(heartbeat, {{"lastActive", "b"}, {"updatedAt", "b"}})).ok());
  EXPECT_EQ(
      emulators().readDocument(heartbeat),
      nlohmann::json::parse(
          R"({"deviceId":"device-1","status":"online","lastActive":"b","updatedAt":"b","note":"von der Cloud"})"));

  // create/overwrite: exactly these fields afterwards.
  ASSERT_TRUE(runtime.run_blocking(store->setDocument(heartbeat, {{"status", "online"}})).ok());
  // set replaces the whole document, so deviceId, lastActive, updatedAt and note are all gone.
  EXPECT_EQ(emulators().readDocument(heartbeat), nlohmann::json::parse(R"({"status":"online"})"));

  // Refused by the rules, and paths that name no document.
  auto refused = runtime.run_blocking(store->setDocument("forbidden/x", {{"a", 1}}));
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("Zugriff verweigert"), std::string::npos) << refused.error();
  // "practices/p1/pvsSessions" has an odd number of segments and names a collection, so set must
  // fail.
  EXPECT_FALSE(runtime.run_blocking(store->setDocument("practices/p1/pvsSessions", {{"a", 1}})).ok());
}

TEST_F(CloudDocumentsTest, LiveQueryReportsAddModifyAndRemoveInOrderUntilCancelled) {
  auto store = makeStore(emulators().config());
  const std::string sessions = "practices/p1/pvsSessions/";
  // Only "a" matches the "completed" filter, so the first snapshot reports just "a"; "p" stays
  // outside until it is rewritten below.
  emulators().writeDocument(sessions + "a", {{"status", "completed"}, {"n", 1}});
  emulators().writeDocument(sessions + "p", {{"status", "pending"}});
  Listener listener;
  auto subscription = listen(*store, listener, "practices/p1/pvsSessions");
  ASSERT_TRUE(listener.snapshots.wait_for(1)) << "no first snapshot";
  EXPECT_EQ(listener.snapshots.events()[0], "added a completed");

  // Waiting for each snapshot before the next write keeps every change in a snapshot of its own,
  // so the exact list of events can be compared below.
  emulators().writeDocument(sessions + "b", {{"status", "completed"}});
  ASSERT_TRUE(listener.snapshots.wait_for(2));
  emulators().writeDocument(sessions + "a", {{"status", "completed"}, {"n", 2}});
  ASSERT_TRUE(listener.snapshots.wait_for(3));
  // A document that leaves the filter is reported as removed, carrying the status it last had
  // inside the query ("removed b completed").
  emulators().writeDocument(sessions + "b", {{"status", "synced"}});  // leaves the filter
  ASSERT_TRUE(listener.snapshots.wait_for(4));
  emulators().writeDocument(sessions + "p", {{"status", "completed"}});  // enters it
  ASSERT_TRUE(listener.snapshots.wait_for(5));
  emulators().deleteDocument(sessions + "a");
  ASSERT_TRUE(listener.snapshots.wait_for(6));
  EXPECT_EQ(listener.snapshots.events(),
            (std::vector<std::string>{"added a completed", "added b completed", "modified a completed",
                                      "removed b completed", "added p completed", "removed a completed"}));
  EXPECT_EQ(listener.errors.size(), 0u);

  // The subscription is reset inside the runtime, as it was created there.
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    subscription.reset();
    co_return;
  }());
  // A matching write after the cancel must produce nothing; the one-second wait gives a late
  // snapshot time to show up before the counts are checked.
  emulators().writeDocument(sessions + "c", {{"status", "completed"}});
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(listener.snapshots.size(), 6u);
  EXPECT_EQ(listener.errors.size(), 0u);
}

TEST_F(CloudDocumentsTest, RefusedQueryEndsWithTheErrorCallbackOnly) {
  auto store = makeStore(emulators().config());
  Listener listener;
  // The rules refuse the "forbidden" collection, so the query ends with one error and no snapshot;
  // the half-second wait catches any second report.
  auto subscription = listen(*store, listener, "forbidden");
  ASSERT_TRUE(listener.errors.wait_for(1));
  EXPECT_NE(listener.errors.events()[0].find("Zugriff verweigert"), std::string::npos) << listener.errors.events()[0];
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(listener.snapshots.size(), 0u);
  EXPECT_EQ(listener.errors.size(), 1u);
}

TEST_F(CloudDocumentsTest, ListenResumesAcrossAnEmulatorRestartWithoutLostOrDoubledChanges) {
  test::TempDir data;
  int port = test::free_port();
  // A private emulator on a free port with a data directory, so its documents survive the stop and
  // restart below.
  test::EmulatorSuite::Options options{test::EmulatorSuite::Services::firestore, port, data.path()};
  auto firestore = std::make_unique<test::EmulatorSuite>(options);
  CloudConfig config = emulators().config();
  config.firestoreEmulatorHost = firestore->firestoreHost();
  ListenOptions listenOptions;
  // Short pauses keep the reconnect loop close behind the restarted emulator.
  listenOptions.firstPause = 200ms;
  listenOptions.longestPause = 2s;
  listenOptions.reconnectLimit = 1000;  // the restart takes as long as it takes
  auto store = makeStore(config, listenOptions);

  const std::string sessions = "practices/p1/pvsSessions/";
  firestore->writeDocument(sessions + "a", {{"status", "completed"}});
  Listener listener;
  auto subscription = listen(*store, listener, "practices/p1/pvsSessions");
  ASSERT_TRUE(listener.snapshots.wait_for(1));
  firestore->writeDocument(sessions + "b", {{"status", "completed"}});
  ASSERT_TRUE(listener.snapshots.wait_for(2));

  firestore->stop();  // documents are written to `data`
  firestore = std::make_unique<test::EmulatorSuite>(options);
  // These three writes happen while the listener is cut off, so it learns of them only through the
  // resumed query.
  firestore->writeDocument(sessions + "c", {{"status", "completed"}});
  firestore->writeDocument(sessions + "a", {{"status", "completed"}, {"n", 2}});
  firestore->deleteDocument(sessions + "b");
  // Whatever the snapshots after the restart are cut into (the emulator may answer the resumed
  // query with a reset, which shows as a removal and a new addition), applied in order they end
  // at exactly the documents that are there, and the new one is added once.
  const std::set<std::string> wanted{"a", "c"};
  std::set<std::string> view;
  int addedC = 0;
  auto deadline = std::chrono::steady_clock::now() + 120s;  // a restarted emulator answers slowly on a loaded machine
  while (std::chrono::steady_clock::now() < deadline) {
    // The view is rebuilt from scratch on every pass because the whole event list is re-read each
    // time.
    view = {"a", "b"};
    addedC = 0;
    auto all = listener.snapshots.events();
    // The first two snapshots ("added a", "added b") are already counted in the starting view {a,
    // b}, so replay starts at the third.
    for (std::size_t i = 2; i < all.size(); ++i) {
      std::size_t start = 0;
      std::vector<std::string> changes;
      // Splits on ", ", the separator describe() puts between changes.
      for (std::size_t comma; (comma = all[i].find(", ", start)) != std::string::npos; start = comma + 2)
        changes.push_back(all[i].substr(start, comma - start));
      changes.push_back(all[i].substr(start));
      for (const std::string& change : changes) {
        std::istringstream words(change);
        std::string type, id;
        // Each change reads "kind id status"; only kind and id matter here.
        words >> type >> id;
        if (type == "removed") view.erase(id);
        else view.insert(id);
        // For example, "added c completed, modified a completed, removed b completed" turns {a, b}
        // into {a, c}, with addedC at 1. A reset that removes and re-adds "a" also ends at {a, c},
        // but any second addition of "c" fails the test.
        if (type == "added" && id == "c") ++addedC;
      }
    }
    // Stops polling as soon as the replay reaches the wanted set; otherwise it tries again until
    // the deadline.
    if (view == wanted) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(view, wanted);
  EXPECT_EQ(addedC, 1);
  EXPECT_EQ(listener.errors.size(), 0u);
}

TEST_F(CloudDocumentsTest, EmulatorGoneForGoodEndsTheQueryAfterFiveReconnects) {
  // Its own emulator with no fixed port and no data directory, so stopping it takes it away for
  // good.
  auto firestore = std::make_unique<test::EmulatorSuite>(
      test::EmulatorSuite::Options{test::EmulatorSuite::Services::firestore, std::nullopt, std::nullopt});
  CloudConfig config = emulators().config();
  config.firestoreEmulatorHost = firestore->firestoreHost();
  ListenOptions listenOptions;
  // With pauses of 100 to 400 ms, five failed reconnects fit well inside the 60-second wait for
  // the error.
  listenOptions.firstPause = 100ms;
  listenOptions.longestPause = 400ms;
  auto store = makeStore(config, listenOptions);
  Listener listener;
  auto subscription = listen(*store, listener, "practices/p1/pvsSessions");
  // No documents were written, but the first snapshot still arrives (with no changes) once the
  // query is running.
  ASSERT_TRUE(listener.snapshots.wait_for(1));
  firestore->stop();
  ASSERT_TRUE(listener.errors.wait_for(1, 60s));
  EXPECT_TRUE(listener.errors.events()[0].starts_with(
      "Die Verbindung der Live-Abfrage zu den Cloud-Dokumenten ließ sich nach 5 Versuchen nicht wiederherstellen"))
      << listener.errors.events()[0];
  // Nothing but the final error may be reported while reconnecting.
  EXPECT_EQ(listener.snapshots.size(), 1u);
}

TEST_F(CloudDocumentsTest, WithoutProjectNothingIsAttempted) {
  // A default CloudConfig has no project, so both the write and the live query must fail with
  // kDocumentsNotConfiguredText.
  CloudConfig config;
  auto store = makeStore(config);
  EXPECT_EQ(runtime.run_blocking(store->setDocument("practices/p1/pvsSessions/s", {{"a", 1}})).error(),
            kDocumentsNotConfiguredText);
  Listener listener;
  auto subscription = listen(*store, listener, "practices/p1/pvsSessions");
  ASSERT_TRUE(listener.errors.wait_for(1, 5s));
  // The live query reports the missing configuration through the error callback rather than at the
  // listen call.
  EXPECT_EQ(listener.errors.events()[0], kDocumentsNotConfiguredText);
}

}  // namespace
}  // namespace vx::core
