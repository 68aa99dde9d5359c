/*
 * Integration tests for the session feed and the heartbeat loop. The fixture starts the core
 * runtime, pairs a practice on a local reference backend, and builds each feed over the host's
 * ports, the in-memory document store and a practice-key callback that records every user id it is
 * asked for. Tests put completed sessions into the backend's admin routes or into the fake store,
 * start a loop on the core thread, then poll from the test thread until files, backend statuses or
 * document fields settle. State that the callbacks fill is read only through onCore or waitFor,
 * and the destructor drops both loops and waits for their work to end before stopping the runtime.
 */
#include "core/sync/session_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/app/memory_storage.h"
#include "core/cloud/rest_document_store.h"
#include "core/crypto/pvs_envelope.h"
#include "core/runtime/core_runtime.h"
#include "core/sync/export_session.h"
#include "core/sync/heartbeat_loop.h"
#include "host/app/host_ports.h"
#include "tests/support/fake_hosted_services.h"
#include "tests/support/free_port.h"
#include "tests/support/practice_backend.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// The umlauts in the names let the ISO-8859-15 export be checked byte by byte further down.
const Json kPatient = {{"id", "1234"}, {"lastName", "Müller"}, {"firstName", "Jürgen"}};
// The third code is lower case on purpose: the exported file names and the synced codes show it as
// "SONO", so the tests also cover the normalisation of codes.
const Json kThreeSections = {{"patient", kPatient},
                             {"treatment",
                              {{"sections",
                                {{{"code", "EKG"}, {"findings", {"Sinusrhythmus, Frequenz 72/min"}}},
                                 {{"code", "LUFU"}, {"findings", {"Lungenfunktion unauffällig"}}},
                                 {{"code", "sono"}, {"findings", {"Größe der Leber normal"}}}}}}}};

// The feed and the heartbeat against the reference backend and the in-memory documents; the
// files are written by the host's real command.
class SessionFeedTest : public ::testing::Test {
 protected:
  // The runtime must run before anything below posts to it; the pairing supplies the practice id,
  // user id and practice key that options() and the key callback hand to the feed.
  SessionFeedTest() {
    runtime.start();
    outDir = (dir / "out").string();
    fs::create_directories(outDir);
    pairing = backend.pairNewPractice();
    api = std::make_unique<PvsApiClient>(http, backend.base());
  }
  // Resetting the loops on the core thread keeps their destruction on the thread that owns them;
  // the 20 s wait gives any coroutine still in flight time to finish before the executor goes
  // away.
  ~SessionFeedTest() override {
    onCore([this] {
      feed.reset();
      heartbeat.reset();
    });
    // Let what the loops started end before the services go.
    waitFor([this] { return busy() == 0; }, 20s);
    runtime.stop();
  }

  // Runs `fn` on the core thread and waits for it.
  template <class Fn>
  auto onCore(Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    // The coroutine lambda captures nothing and takes fn as a parameter, so fn is moved into the
    // coroutine frame and stays alive until run_blocking has the result.
    return runtime.run_blocking([](Fn f) -> asio::awaitable<R> { co_return f(); }(std::move(fn)));
  }
  // Evaluates done on the core thread every 20 ms; it returns false once the limit passes, so an
  // ASSERT_TRUE fails instead of hanging the test.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    auto until = SteadyClock::now() + limit;
    while (SteadyClock::now() < until) {
      if (onCore(done)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // A loop that was never created counts as zero, so the same check works in tests that start only
  // the feed or only the heartbeat.
  std::size_t busy() { return (feed ? feed->busy() : 0) + (heartbeat ? heartbeat->busy() : 0); }

  // The key callback always answers with the paired key and records each user id it was asked for;
  // tests copy the result and replace single fields, such as the key callback or the document
  // store.
  SessionFeedServices services(std::chrono::milliseconds pollInterval = kSessionPollInterval) {
    return SessionFeedServices{
        .host = host.ports(),
        .api = *api,
        .documents = &documents,
        .practiceKey = [this](std::string userId) -> asio::awaitable<std::string> {
          keyRequests.push_back(userId);
          co_return pairing.practiceKey;
        },
        .state = state,
        .clock = system_clock(),
        .pollInterval = pollInterval,
    };
  }
  // Only the signed-in variant sets a user, which the tests below show is what opens the live
  // query; each callback appends to a vector that lives on the core thread.
  SessionFeedOptions options(bool signedIn) {
    SessionFeedOptions o;
    o.isPaired = true;
    o.practiceId = pairing.practiceId;
    o.userId = pairing.userId;
    if (signedIn) o.user = CloudUser{"uid-1", "praxis@example.org"};
    o.gdtOutDir = outDir;
    o.gdtEncoding = "ISO-8859-15";
    o.addLog = [this](std::string text, LogLevel level) { logs.emplace_back(std::move(text), level); };
    o.onStaleSession = [this](const std::string& m) { banners.push_back(m); };
    o.onUpdateLatestText = [this](const std::string& t) { pasteTexts.push_back(t); };
    o.onExportedCodes = [this](const std::vector<std::string>& c) { exportedCodes.push_back(c); };
    return o;
  }
  // Assigning a new feed destroys the previous one first, on the core thread; the restart at the
  // end of the first test relies on this.
  void startFeed(SessionFeedOptions o, std::chrono::milliseconds pollInterval = kSessionPollInterval) {
    onCore([&] {
      feed = std::make_unique<SessionFeed>(runtime.executor(), services(pollInterval));
      feed->start(std::move(o));
    });
  }

  // The practice id is added here so callers pass only the session body; EXPECT rather than ASSERT
  // lets the test go on, and the backend's answer is returned for use as a document.
  Json complete(const std::string& sessionId, const Json& body) {
    Json request = body;
    request["practiceId"] = pairing.practiceId;
    auto r = backend.request("POST", "/admin/sessions/" + sessionId + "/complete", request);
    EXPECT_TRUE(r.ok) << r.data;
    return r.data;
  }
  // A missing session yields null; indexing that null with "status" gives null, so the waits keep
  // polling instead of throwing.
  Json backendSession(const std::string& sessionId) {
    auto r = backend.request("GET", "/admin/sessions?practiceId=" + pairing.practiceId);
    for (const auto& s : r.data["sessions"])
      if (s["sessionId"] == sessionId) return s;
    return nullptr;
  }
  // The files a PVS would pick up: ".gdt" names only, not a temporary file being written.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outDir))
      if (e.path().extension() == ".gdt") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Matches the exact text only and ignores the log level.
  bool logged(const std::string& text) {
    return onCore([&] { return std::any_of(logs.begin(), logs.end(), [&](auto& l) { return l.first == text; }); });
  }

  // The temporary directory comes first because the backend's database file lives inside it.
  test::TempDir dir;
  test::PracticeBackend backend{dir / "backend.sqlite"};
  test::PracticeBackend::Pairing pairing;
  std::string outDir;
  MemoryStorage storage;
  // This export state outlives every feed in a test, which is what lets a restarted feed know what
  // was already exported.
  SessionExportState state{&storage, system_clock()};
  // Touched on the core thread only.
  std::vector<std::pair<std::string, LogLevel>> logs;
  std::vector<std::string> banners, pasteTexts, keyRequests;
  std::vector<std::vector<std::string>> exportedCodes;
  CoreRuntime runtime;
  // After the runtime: a transfer still under way when the client goes hands its coroutine back
  // to the runtime's io_context, which must then still exist.
  HttpClient http;
  std::unique_ptr<PvsApiClient> api;
  // Both take the runtime's executor, so they must be declared after the runtime.
  host::HostPorts host{runtime.executor()};
  test::FakeDocumentStore documents{runtime.executor()};
  // Declared last so they would be destroyed before the services they use, although the destructor
  // already resets them.
  std::unique_ptr<SessionFeed> feed;
  std::unique_ptr<HeartbeatLoop> heartbeat;
};

// Three sessions: a plain payload, one encrypted with a key from an earlier pairing, and a payload
// that is not JSON.
TEST_F(SessionFeedTest, ThePollerExportsCompletedSessionsAndClosesThem) {
  const std::string sessionId = "0b5e7c1a-2d3f-4a6b-8c9d-1e2f3a4b5c6d";
  complete(sessionId, {{"payload", kThreeSections}});
  const std::string otherKey = "7f6e5d4c-3b2a-4190-8877-665544332211";
  complete(otherKey,
           {{"encryptedSessionData", encryptPvsData(kThreeSections.dump(), "Schlüssel einer früheren Kopplung")}});
  const std::string notJson = "11111111-2222-4333-8444-555555555555";
  complete(notJson, {{"payloadText", "{kein JSON"}});

  const auto started = SteadyClock::now();
  startFeed(options(false));
  ASSERT_TRUE(waitFor([this] { return files().size() == 3; }));
  // The duration runs from the start call until the third file shows, so it covers the first poll
  // interval plus the export itself.
  const auto exportedAfter = SteadyClock::now() - started;
  // The first poll is one interval after the start, not at once.
  EXPECT_GE(exportedAfter, kSessionPollInterval);
  EXPECT_LT(exportedAfter, kSessionPollInterval + 3s);

  // Three 6310 files in the configured character set, the session synced with their codes.
  auto names = files();
  // Section order gives the 1, 2, 3 in the names; the sorted list puts them in that order here.
  EXPECT_TRUE(names[0].ends_with("_1_EKG.gdt") && names[1].ends_with("_2_LUFU.gdt") &&
              names[2].ends_with("_3_SONO.gdt"))
      << names[0];
  std::string sono = test::read_file(fs::path(outDir) / names[2]);
  // The first GDT line is its own three-digit length, field 8000 and the record type 6310, then
  // CRLF: 3 + 4 + 4 + 2 = 13 bytes.
  EXPECT_EQ(sono.substr(0, 13), "01380006310\r\n");
  // The literal is split because "\xDFe" would be read as one longer hex escape; F6 and DF are the
  // single ISO-8859-15 bytes for the two umlaut letters.
  EXPECT_NE(sono.find("Gr\xF6\xDF"
                      "e der Leber normal\r\n"),
            std::string::npos);
  EXPECT_NE(sono.find("M\xFCller\r\n"), std::string::npos);
  // The invalid session may be handled after the files appear, so its status is awaited on its
  // own.
  ASSERT_TRUE(waitFor([&] { return backendSession(notJson)["status"] == "failed"; }));
  Json synced = backendSession(sessionId);
  EXPECT_EQ(synced["status"], "synced");
  EXPECT_EQ(synced["exportedCodes"], (Json{"EKG", "LUFU", "SONO"}));
  // The payload under the other key yields no sections, yet the session is still closed as synced,
  // with an empty list of codes.
  EXPECT_EQ(backendSession(otherKey)["status"], "synced");
  EXPECT_EQ(backendSession(otherKey)["exportedCodes"], Json::array());
  EXPECT_EQ(backendSession(notJson)["failureReason"], "invalid_session_json");
  EXPECT_EQ(files().size(), 3u) << "the payload of another key wrote nothing";

  // Without a signed-in user there is no live query and no document write.
  EXPECT_FALSE(logged("Abonniere abgeschlossene Velantrix-Sessions..."));
  EXPECT_EQ(onCore([this] { return documents.openListeners(); }), 0u);
  EXPECT_TRUE(onCore([this] { return documents.writeLog.empty(); }));
  EXPECT_TRUE(logged("Session " + sessionId + " in Cloud erfolgreich synchronisiert."));
  EXPECT_EQ(onCore([this] { return exportedCodes; }), (std::vector<std::vector<std::string>>{{"EKG", "LUFU", "SONO"}}));
  // The key was asked for with the paired user id, not the cloud user's uid.
  EXPECT_FALSE(onCore([this] { return keyRequests.empty(); }));
  EXPECT_EQ(onCore([this] { return keyRequests.front(); }), pairing.userId);

  // A restarted feed with the same process state exports nothing again.
  startFeed(options(false), 100ms);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(SessionFeedTest, AnUnwritableDirectoryEndsAsFailedAfterFiveDeliveries) {
  // A plain file named "blocked" makes its would-be child directory impossible to create, so every
  // write fails with the error quoted in the log below.
  test::write_file(dir / "blocked", "x");
  // options() reads outDir when called, so the feed below writes to the blocked path.
  outDir = (dir / "blocked" / "out").string();
  const std::string sessionId = "22222222-3333-4444-8555-666666666666";
  complete(sessionId, {{"payload", kThreeSections}});
  startFeed(options(false), 100ms);
  ASSERT_TRUE(waitFor([&] { return backendSession(sessionId)["status"] == "failed"; }));
  EXPECT_EQ(backendSession(sessionId)["failureReason"], "file_write_error");
  // Attempts are counted per session; the fifth ends the session as failed with file_write_error,
  // raises the banner once, and no sixth attempt follows.
  EXPECT_TRUE(logged("GDT-Datei-Schreibfehler bei Sitzung (Versuch 5/5): Not a directory (os error 20)"));
  EXPECT_EQ(onCore([this] { return banners; }), std::vector<std::string>{WRITE_FAILURE_BANNER_MESSAGE});
  EXPECT_FALSE(logged("GDT-Datei-Schreibfehler bei Sitzung (Versuch 6/5): Not a directory (os error 20)"));
}

TEST_F(SessionFeedTest, PollsNeverOverlap) {
  // Every record takes 300 ms before it fails; with a 50 ms interval, overlapping polls would
  // handle it several times at once.
  complete("33333333-4444-4555-8666-777777777777", {{"payload", kThreeSections}});
  // All three counters are touched only inside the key callback, which runs on the core thread,
  // and are read back through onCore.
  int active = 0, most = 0, handled = 0;
  auto s = services(50ms);
  // Each call throws after its wait, so the record never exports and is retried on every poll;
  // most would exceed one if a poll started while another was still inside the callback.
  s.practiceKey = [&](std::string) -> asio::awaitable<std::string> {
    ++handled;
    most = std::max(most, ++active);
    co_await sleep_for(300ms);
    --active;
    throw std::runtime_error("Schlüsselbund gesperrt");
  };
  onCore([&] {
    feed = std::make_unique<SessionFeed>(runtime.executor(), s);
    feed->start(options(false));
  });
  // Three handled calls mean at least three polls went through the 300 ms callback one after
  // another.
  ASSERT_TRUE(waitFor([&] { return handled >= 3; }));
  onCore([this] { feed->stop(); });
  waitFor([this] { return busy() == 0; });
  EXPECT_EQ(onCore([&] { return most; }), 1);
  EXPECT_TRUE(files().empty());
}

TEST_F(SessionFeedTest, TheLiveQueryExportsAndMarksTheDocument) {
  // The doc helper encrypts with the current practice key, so these records can be read; d2 starts
  // as pending and stays out of the live result set.
  const std::string path = "practices/" + pairing.practiceId + "/pvsSessions/";
  auto doc = [&](const std::string& id, const std::string& status) {
    return Json{{"sessionId", id},
                {"status", status},
                {"createdAt", format_iso_utc(system_clock().now())},
                {"updatedAt", format_iso_utc(system_clock().now())},
                {"encryptedSessionData", encryptPvsData(kThreeSections.dump(), pairing.practiceKey)}};
  };
  onCore([&] {
    documents.documents[path + "d1"] = doc("d1", "completed");
    documents.documents[path + "d2"] = doc("d2", "pending");
  });
  // A poll interval far away: whatever is exported came through the live query.
  startFeed(options(true), 1h);
  ASSERT_TRUE(waitFor([this] { return files().size() == 3; }, 5s));
  EXPECT_TRUE(logged("Abonniere abgeschlossene Velantrix-Sessions..."));
  // The store's copy must end as synced with the codes while its other fields survive, which shows
  // the mark merges into the document rather than replacing it.
  ASSERT_TRUE(waitFor([&] { return documents.documents[path + "d1"]["status"] == "synced"; }));
  Json d1 = onCore([&] { return documents.documents[path + "d1"]; });
  EXPECT_EQ(d1["exportedCodes"], (Json{"EKG", "LUFU", "SONO"}));
  EXPECT_TRUE(d1["updatedAt"].is_string() && d1["updatedAt"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(d1["encryptedSessionData"].get<std::string>().rfind("PVS_SECURE_CIPHER:", 0), 0u) << "other fields kept";

  // A record that becomes completed later arrives through a change; the record that left the
  // result set (set to synced above) brought nothing.
  auto write = [&](const std::string& id) {
    // setDocument takes an ordered JSON document, so the helper's value goes through text;
    // run_blocking runs the write on the core thread.
    runtime.run_blocking(documents.setDocument(path + id, nlohmann::ordered_json::parse(doc(id, "completed").dump())));
  };
  write("d2");
  ASSERT_TRUE(waitFor([this] { return files().size() == 6; }, 5s));
  ASSERT_TRUE(waitFor([&] { return documents.documents[path + "d2"]["status"] == "synced"; }));

  // The document was updated, so the backend was not asked.
  EXPECT_EQ(onCore([&] {
              return std::count_if(documents.writeLog.begin(), documents.writeLog.end(),
                                   [](auto& w) { return w.starts_with("update "); });
            }),
            2);

  // After stop the query is cancelled: a record completed then is not exported.
  onCore([this] { feed->stop(); });
  EXPECT_EQ(onCore([this] { return documents.openListeners(); }), 0u);
  write("d3");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(files().size(), 6u);
}

TEST_F(SessionFeedTest, AFailedDocumentUpdateFallsBackToTheBackend) {
  const std::string sessionId = "44444444-5555-4666-8777-888888888888";
  // The backend's own answer, without practiceId and userId, stands in as the document, so the
  // same session is known to both the backend and the store.
  Json completed = complete(sessionId, {{"payload", kThreeSections}});
  completed.erase("practiceId");
  completed.erase("userId");
  const std::string path = "practices/" + pairing.practiceId + "/pvsSessions/" + sessionId;
  onCore([&] {
    documents.documents[path] = completed;
    // With every document write failing, the synced mark can only reach the backend, and the
    // document keeps its completed status.
    documents.failWrites = "Zugriff verweigert";
  });
  startFeed(options(true), 1h);
  ASSERT_TRUE(waitFor([&] { return backendSession(sessionId)["status"] == "synced"; }));
  EXPECT_EQ(backendSession(sessionId)["exportedCodes"], (Json{"EKG", "LUFU", "SONO"}));
  EXPECT_EQ(onCore([&] { return documents.documents[path]["status"]; }), "completed");
  // Three files, not six: the session exported through the live query was not exported again.
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(SessionFeedTest, AQueryErrorLeavesThePoller) {
  startFeed(options(true), 200ms);
  // The listener must be open before the failure is injected, or there would be nothing to fail.
  ASSERT_TRUE(waitFor([this] { return documents.openListeners() == 1; }));
  onCore([this] {
    documents.failListeners("Missing or insufficient permissions.");
    return true;
  });
  ASSERT_TRUE(waitFor([this] {
    return std::any_of(logs.begin(), logs.end(), [](auto& l) {
      return l == std::pair<std::string, LogLevel>(
                      "Hinweis zur Firestore-Echtzeit-Synchronisierung: Missing or insufficient permissions. "
                      "(REST-Fallback aktiv)",
                      LogLevel::warning);
    });
  }));
  // This session is created only after the query failed, so it can come only from the 200 ms poll.
  const std::string sessionId = "55555555-6666-4777-8888-999999999999";
  complete(sessionId, {{"payload", kThreeSections}});
  ASSERT_TRUE(waitFor([&] { return backendSession(sessionId)["status"] == "synced"; }));
  EXPECT_EQ(files().size(), 3u);
}

// Where the store has no live query (the REST store), the feed says so once and exports from
// the poll alone.
TEST_F(SessionFeedTest, WithoutALiveQueryCompletedSessionsComeThroughThePoll) {
  // Token requests succeed but carry no token.
  struct NoUserTokens final : IdTokenProvider {
    asio::awaitable<IdTokenResult> idToken(bool) override { co_return IdTokenResult::success(std::nullopt); }
  } tokens;
  CloudConfig config;
  config.projectId = "demo-rest";
  config.firestoreEmulatorHost = "127.0.0.1:" + std::to_string(test::free_port());  // nobody answers
  RestDocumentStore rest(config, http, tokens, runtime.executor());
  std::vector<std::optional<std::string>> problems;  // core thread only
  auto o = options(true);
  // The recorded reports are first an empty problem, then the unavailable text, as checked below.
  o.onLiveQueryProblem = [&](const std::optional<std::string>& problem) { problems.push_back(problem); };
  onCore([&] {
    auto s = services(200ms);
    s.documents = &rest;
    feed = std::make_unique<SessionFeed>(runtime.executor(), s);
    feed->start(std::move(o));
  });
  const std::pair<std::string, LogLevel> notice{std::string("Hinweis zur Firestore-Echtzeit-Synchronisierung: ") +
                                                    kLiveQueryUnavailableText + " (REST-Fallback aktiv)",
                                                LogLevel::warning};
  ASSERT_TRUE(waitFor([&] { return std::find(logs.begin(), logs.end(), notice) != logs.end(); }));
  EXPECT_EQ(onCore([&] { return problems; }),
            (std::vector<std::optional<std::string>>{std::nullopt, std::string(kLiveQueryUnavailableText)}));

  const std::string sessionId = "66666666-7777-4888-8999-aaaaaaaaaaaa";
  complete(sessionId, {{"payload", kThreeSections}});
  // The document mark cannot reach the store; the backend's mark does.
  ASSERT_TRUE(waitFor([&] { return backendSession(sessionId)["status"] == "synced"; }, 30s));
  EXPECT_EQ(files().size(), 3u);
  // The feed holds pointers to `rest`, `tokens` and `problems`, which are all locals of this test
  // body.
  onCore([this] { feed.reset(); });
  ASSERT_TRUE(waitFor([this] { return busy() == 0; }, 20s));  // before `rest` goes
}

TEST_F(SessionFeedTest, StartConditionsAndRestartInputs) {
  auto base = options(true);
  struct Case {
    const char* what;
    std::function<void(SessionFeedOptions&)> change;
    bool runs;
    bool restarts;
  };
  // runs is what sessionFeedShouldRun must report for the changed options; restarts is whether
  // they differ from the base in restart inputs. Signing out keeps the feed running but needs a
  // restart, while dropping the log callback needs neither.
  const std::vector<Case> cases = {
      {"unchanged", [](auto&) {}, true, false},
      {"not paired", [](auto& o) { o.isPaired = false; }, false, true},
      {"no user id", [](auto& o) { o.userId.clear(); }, false, true},
      {"no practice id", [](auto& o) { o.practiceId.clear(); }, false, true},
      {"signed out", [](auto& o) { o.user.reset(); }, true, true},
      {"export directory", [](auto& o) { o.gdtOutDir += "2"; }, true, true},
      {"character set", [](auto& o) { o.gdtEncoding = "UTF-8"; }, true, true},
      {"sender", [](auto& o) { o.senderId = "ABC"; }, true, true},
      {"receiver", [](auto& o) { o.receiverId = "MEDATIXX"; }, true, true},
      {"log callback", [](auto& o) { o.addLog = nullptr; }, true, false},
  };
  for (const auto& c : cases) {
    auto changed = base;
    c.change(changed);
    EXPECT_EQ(sessionFeedShouldRun(changed), c.runs) << c.what;
    EXPECT_EQ(!sessionFeedSameRestartInputs(base, changed), c.restarts) << c.what;
  }
  auto unpaired = base;
  unpaired.isPaired = false;
  // An unpaired feed must not run, and it opens no listener.
  startFeed(unpaired);
  EXPECT_FALSE(onCore([this] { return feed->running(); }));
  EXPECT_EQ(onCore([this] { return documents.openListeners(); }), 0u);
}

TEST_F(SessionFeedTest, HeartbeatsReachTheDocumentAndTheBackend) {
  const std::string deviceId = "0f8c2a51-3b7e-4d0a-9c61-2f5e8b7d4a13";
  const std::string path = "practices/" + pairing.practiceId + "/bridgeStatus/" + deviceId;
  // Each call replaces the loop, destroying the previous one on the core thread before the new one
  // starts.
  auto start = [&](HeartbeatOptions o, std::chrono::milliseconds interval) {
    onCore([&] {
      heartbeat = std::make_unique<HeartbeatLoop>(runtime.executor(),
                                                  HeartbeatServices{*api, &documents, system_clock(), interval});
      heartbeat->start(o);
    });
  };
  // Counts only merges into this device's status document.
  auto merges = [&] {
    return onCore([&] { return std::count(documents.writeLog.begin(), documents.writeLog.end(), "merge " + path); });
  };
  auto backendBeats = [&] {
    return backend.request("GET", "/admin/heartbeats?practiceId=" + pairing.practiceId).data["heartbeats"];
  };

  // Signed in, with no user id: at once, the document first, then the backend.
  start({true, pairing.practiceId, deviceId, CloudUser{"uid-1", std::nullopt}}, 1h);
  ASSERT_TRUE(waitFor([&] { return backendBeats().size() == 1; }, 5s));
  Json beat = backendBeats()[0];
  EXPECT_EQ(beat["deviceId"], deviceId);
  EXPECT_EQ(beat["status"], "online");
  EXPECT_EQ(beat["bridgeVersion"], "2.6.0");
  EXPECT_EQ(beat["capabilities"], (Json{"sections-v2", "abbr-v2"}));
  Json record = onCore([&] { return documents.documents[path]; });
  EXPECT_EQ(record["deviceId"], deviceId);
  EXPECT_EQ(record["practiceId"], pairing.practiceId);
  EXPECT_EQ(record["status"], "online");
  EXPECT_EQ(record["bridgeVersion"], "2.6.0");
  EXPECT_EQ(record["capabilities"], (Json{"sections-v2", "abbr-v2"}));
  // Both timestamps come from the same beat, so they are equal.
  EXPECT_EQ(record["lastActive"], record["updatedAt"]);
  EXPECT_EQ(merges(), 1);

  // Every interval; not signed in: the backend only.
  onCore([&] { documents.documents[path]["extra"] = "bleibt"; });
  // Not signed in: the document is left alone, so the merge count stays at one while the backend's
  // lastActive moves on.
  start({true, pairing.practiceId, deviceId, std::nullopt}, 150ms);
  const auto before = backendBeats()[0]["lastActive"];
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(merges(), 1);
  EXPECT_NE(backendBeats()[0]["lastActive"], before);

  // Signed in again with a short interval: several merges, other fields kept; after stop, none.
  start({true, pairing.practiceId, deviceId, CloudUser{"uid-1", std::nullopt}}, 100ms);
  // At 100 ms, four merges take roughly 400 ms; the extra field surviving shows each write is a
  // merge.
  ASSERT_TRUE(waitFor([&] { return merges() >= 4; }, 5s));
  EXPECT_EQ(onCore([&] { return documents.documents[path]["extra"]; }), "bleibt");
  onCore([&] { heartbeat->stop(); });
  waitFor([this] { return busy() == 0; });
  // The count is taken after the loop has no work left, so any later merge would come from a loop
  // that was supposed to be stopped.
  auto stoppedAt = merges();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(merges(), stoppedAt);

  // Not paired, or no practice: nothing starts.
  EXPECT_FALSE(heartbeatShouldRun({false, pairing.practiceId, deviceId, std::nullopt}));
  EXPECT_FALSE(heartbeatShouldRun({true, "", deviceId, std::nullopt}));
  EXPECT_TRUE(heartbeatSameRestartInputs({true, "p", "d", std::nullopt}, {true, "p", "d", std::nullopt}));
  EXPECT_FALSE(heartbeatSameRestartInputs({true, "p", "d", std::nullopt}, {true, "p", "d", CloudUser{"u", {}}}));
  EXPECT_FALSE(heartbeatSameRestartInputs({true, "p", "d", std::nullopt}, {true, "p", "d2", std::nullopt}));
}

}  // namespace
}  // namespace vx::core
