#include "core/sync/inbound_watcher_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/crypto/credential_store.h"
#include "core/crypto/pvs_envelope.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/manual_clock.h"
#include "tests/support/core_thread.h"
#include "tests/support/fake_attachment_source.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_hosted_services.h"
#include "tests/support/free_port.h"
#include "tests/support/gdt_records.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kKey = "praxis-schluessel";
const std::string kWhole = test::patientRecord({{"3000", "4711"}, {"3101", "Meier"}});
const std::string kNoName = test::patientRecord({{"3000", "4711"}});
const std::string kNext = test::patientRecord({{"3000", "4712"}, {"3101", "Schulze"}});

// A host whose inbound directory is a table of texts. Each change of a file gives it a new
// modification time, as a write does.
class ScriptedInbox {
 public:
  void put(const std::string& path, std::string text) {
    std::lock_guard lock(mutex_);
    auto& file = files_[path];
    file.text = std::move(text);
    file.modified = ++clock_;
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  bool has(const std::string& path) {
    std::lock_guard lock(mutex_);
    return files_.count(path) != 0;
  }
  void refuseDeletion(const std::string& path) {
    std::lock_guard lock(mutex_);
    undeletable_.insert(path);
  }
  // Runs once, right before the next deletion: what the PVS writes while an import saves.
  void beforeNextDeletion(std::function<void(const std::string& path)> hook) {
    std::lock_guard lock(mutex_);
    beforeDeletion_ = std::move(hook);
  }
  // The next reads wait until open() is called.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  void serve(test::FakeHost& host) {
    host.script([this](test::FakeHost::Handlers& answer) {
      answer.read_gdt_file = [this](const std::string& path, const std::string&) {
        std::unique_lock lock(mutex_);
        ++reads_;
        wake_.wait(lock, [this] { return open_; });
        auto it = files_.find(path);
        if (it == files_.end()) return Result<std::string>::failure("No such file or directory (os error 2)");
        return Result<std::string>::success(it->second.text);
      };
      answer.file_status = [this](const std::string& path) {
        using Status = Result<std::optional<FileStatus>>;
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end()) return Status::success(std::nullopt);
        return Status::success(FileStatus{it->second.text.size(), it->second.modified, 1, 1});
      };
      answer.delete_gdt_file = [this](const std::string& path) {
        runBeforeDeletion(path);
        std::lock_guard lock(mutex_);
        if (undeletable_.count(path)) return Result<void>::failure("Permission denied (os error 13)");
        files_.erase(path);
        return Result<void>::success();
      };
      // As the host's: only the file described is deleted, another one under the name stays.
      answer.delete_gdt_file_if_unchanged = [this](const std::string& path, const FileStatus& expected) {
        runBeforeDeletion(path);
        std::lock_guard lock(mutex_);
        if (undeletable_.count(path)) return Result<bool>::failure("Permission denied (os error 13)");
        auto it = files_.find(path);
        if (it == files_.end()) return Result<bool>::failure("No such file or directory (os error 2)");
        if (it->second.text.size() != expected.size || it->second.modified != expected.modifiedNs)
          return Result<bool>::success(false);
        files_.erase(it);
        return Result<bool>::success(true);
      };
    });
  }

 private:
  void runBeforeDeletion(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook.swap(beforeDeletion_);
    }
    if (hook) hook(path);
  }
  struct File {
    std::string text;
    std::int64_t modified = 0;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, File> files_;
  std::set<std::string> undeletable_;
  std::function<void(const std::string&)> beforeDeletion_;
  std::int64_t clock_ = 0;
  bool open_ = true;
  int reads_ = 0;
};

class InboundWatcherLoopTest : public ::testing::Test {
 protected:
  explicit InboundWatcherLoopTest(std::chrono::milliseconds suppression = 1000ms) {
    inbox.serve(fake);
    fake.script([this](test::FakeHost::Handlers& answer) {
      answer.start_directory_watcher = [this](const std::string& path) {
        std::lock_guard lock(mutex);
        watched.push_back(path);
        if (startFailure) return Result<void>::failure(*startFailure);
        // As the real watch: files already lying there are reported before it answers.
        for (const auto& waiting_path : waiting) fake.report_gdt_file_created(waiting_path);
        return Result<void>::success();
      };
    });
    attachments.add("/scan/a.pdf", "%PDF");
    InboundWatcherServices services{runtime.executor(),
                                    ImportServices{fake.ports(), backend, documents, storage, clock, attachments},
                                    [this](std::string userId) { return practiceKey(std::move(userId)); }, suppression,
                                    [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; }};
    services.lockedKeyringRetry = 200ms;
    loop = std::make_unique<InboundWatcherLoop>(std::move(services), state);
    runtime.start();
  }
  ~InboundWatcherLoopTest() override {
    onCore([this] { loop.reset(); });
    runtime.stop();
  }

  UseGdtWatcherOptions options(bool signedIn = true) {
    UseGdtWatcherOptions o;
    o.isPaired = true;
    o.practiceId = "p1";
    o.userId = "u1";
    if (signedIn) o.user = CloudUser{"uid-1", "praxis@example.org"};
    o.gdtInDir = "/in";
    o.gdtEncoding = "IBM850";
    o.receiverId = "TOMEDO";
    o.addLog = [this](std::string text, LogLevel level) {
      std::lock_guard lock(mutex);
      log.emplace_back(level, std::move(text));
    };
    return o;
  }

  void onCore(const std::function<void()>& work) { test::on_core(runtime, work); }
  void start(UseGdtWatcherOptions o) {
    onCore([&] { loop->start(std::move(o)); });
  }
  void report(const std::string& path) { fake.report_gdt_file_created(path); }

  std::size_t sessions() {
    std::size_t n = 0;
    onCore([&] { n = documents.documents.size(); });
    return n;
  }
  std::vector<std::string> logged(LogLevel level) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [l, text] : log)
      if (l == level) out.push_back(text);
    return out;
  }
  // The patient numbers of the sessions saved, in no particular order.
  std::multiset<std::string> patients() {
    std::multiset<std::string> ids;
    onCore([&] {
      for (const auto& [path, fields] : documents.documents)
        ids.insert(
            Json::parse(decryptPvsData(fields["encryptedSessionData"].get<std::string>(), kKey))["patient"]["id"]);
    });
    return ids;
  }
  std::size_t detections(const std::string& path) {
    auto info = logged(LogLevel::info);
    return std::count(info.begin(), info.end(), "Neue GDT-Datei erkannt: " + path);
  }
  bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    return test::eventually(condition, limit);
  }
  // Lets `d` pass on the clock: what runs finishes first, then the timers due fire, then what
  // they started finishes.
  void settleFor(std::chrono::milliseconds d) {
    quiet();
    clock.advance(d);
    quiet();
  }
  // Waits until the core thread and the host have nothing left to do that the test could see:
  // the same picture on several looks in a row.
  void quiet() {
    auto picture = [this] {
      std::size_t lines = 0;
      {
        std::lock_guard lock(mutex);
        lines = log.size();
      }
      return std::tuple{lines, sessions(), inbox.reads(), clock.pending_timers()};
    };
    auto last = picture();
    for (int same = 0; same < 3;) {
      std::this_thread::sleep_for(10ms);
      auto now = picture();
      same = now == last ? same + 1 : 0;
      last = now;
    }
  }

  asio::awaitable<std::string> practiceKey(std::string userId) {
    if (keyLocked) throw CredentialStoreLockedError("Der Schlüsselbund ist gesperrt.");
    if (keyFailure) throw std::runtime_error(*keyFailure);
    EXPECT_EQ(userId, "u1");
    co_return kKey;
  }

  // Before the core: coroutines still waiting on its timers end with the core's context.
  ManualClock clock;
  CoreRuntime runtime;
  ScriptedInbox inbox;  // before the host, whose queue may still reach it while it drains
  test::FakeHost fake{runtime.executor()};
  test::FakeDocumentStore documents{runtime.executor()};
  test::FakeFileStorage storage;
  test::FakeAttachmentSource attachments;
  HttpClient http;
  // Nobody listens there: every backend upload fails with the connection text.
  PvsApiClient backend{http, "http://127.0.0.1:" + std::to_string(test::free_port())};
  InboundWatcherState state;
  std::unique_ptr<InboundWatcherLoop> loop;

  std::mutex mutex;
  std::vector<std::pair<LogLevel, std::string>> log;
  std::vector<std::string> watched;
  std::vector<std::string> waiting;
  std::optional<std::string> startFailure;
  std::optional<std::string> keyFailure;
  std::atomic<bool> keyLocked = false;
};

TEST(InboundWatchDirectory, ANamedGdtFileWatchesItsDirectory) {
  EXPECT_EQ(inboundWatchDirectory("C:\\GDT\\IN\\patient.GDT"), "C:\\GDT\\IN");
  EXPECT_EQ(inboundWatchDirectory("/data/in/x.gdt"), "/data/in");
  EXPECT_EQ(inboundWatchDirectory("/data/in/x.Gdt"), "/data/in");
  EXPECT_EQ(inboundWatchDirectory("x.gdt"), "x.gdt");
  EXPECT_EQ(inboundWatchDirectory("/data/in"), "/data/in");
  EXPECT_EQ(inboundWatchDirectory("/data/in.gdt.d"), "/data/in.gdt.d");
}

TEST(InboundWatcherInputs, StartConditionAndRestartInputs) {
  UseGdtWatcherOptions o;
  o.isPaired = true;
  o.practiceId = "p";
  o.userId = "u";
  EXPECT_TRUE(inboundWatcherShouldRun(o));
  for (auto change : std::vector<std::function<void(UseGdtWatcherOptions&)>>{[](auto& x) { x.isPaired = false; },
                                                                             [](auto& x) { x.practiceId.clear(); },
                                                                             [](auto& x) { x.userId.clear(); }}) {
    UseGdtWatcherOptions off = o;
    change(off);
    EXPECT_FALSE(inboundWatcherShouldRun(off));
  }

  UseGdtWatcherOptions other = o;
  other.addLog = [](std::string, LogLevel) {};
  EXPECT_TRUE(inboundWatcherRestartInputsEqual(o, other)) << "the log callback is not a restart input";
  for (auto change : std::vector<std::function<void(UseGdtWatcherOptions&)>>{
           [](auto& x) {
             x.user = CloudUser{"uid", std::nullopt};
           },
           [](auto& x) { x.gdtInDir = "/neu"; }, [](auto& x) { x.gdtEncoding = "UTF-8"; },
           [](auto& x) { x.receiverId = "MEDATIXX"; }, [](auto& x) { x.userId = "v"; },
           [](auto& x) { x.practiceId = "q"; }, [](auto& x) { x.isPaired = false; }}) {
    UseGdtWatcherOptions changed = o;
    change(changed);
    EXPECT_FALSE(inboundWatcherRestartInputsEqual(o, changed));
  }
}

// The listener exists before the host watcher starts: the files the start reports as waiting
// are imported.
TEST_F(InboundWatcherLoopTest, StartsTheHostWatcherAndImportsTheFilesAlreadyWaiting) {
  int observed = 0;
  onCore([&] { state.onWatchingChanged([&] { ++observed; }); });
  inbox.put("/in/a.gdt", kWhole);
  inbox.put("/in/b.gdt", kWhole);
  waiting = {"/in/a.gdt", "/in/b.gdt"};
  UseGdtWatcherOptions o = options();
  o.gdtInDir = "/in/patient.GDT";
  start(o);

  ASSERT_TRUE(eventually([&] { return sessions() == 2; }));
  EXPECT_TRUE(eventually([&] { return !inbox.has("/in/a.gdt") && !inbox.has("/in/b.gdt"); }));
  EXPECT_EQ(watched, std::vector<std::string>{"/in"});
  auto info = logged(LogLevel::info);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info[0], "Starte GDT-Verzeichnisüberwachung: /in");
  EXPECT_TRUE(eventually([&] {
    auto success = logged(LogLevel::success);
    return std::count(success.begin(), success.end(), "Verzeichnisüberwachung aktiv auf: /in") == 1;
  }));
  bool watching = false;
  onCore([&] { watching = state.isWatching(); });
  EXPECT_TRUE(watching);
  EXPECT_EQ(observed, 1);

  // The direct save writes the pending record the cloud product expects.
  onCore([&] {
    for (const auto& [path, fields] : documents.documents) {
      EXPECT_EQ(path, "practices/p1/pvsSessions/" + fields["sessionId"].get<std::string>());
      EXPECT_EQ(fields["deviceId"], "desktop-bridge-app");
      EXPECT_EQ(fields["status"], "pending");
      EXPECT_EQ(fields["createdAt"], "2024-05-02T08:00:00.000Z");
      EXPECT_EQ(fields["updatedAt"], fields["createdAt"]);
      EXPECT_EQ(Json::parse(decryptPvsData(fields["encryptedSessionData"].get<std::string>(), kKey))["patient"]["id"],
                "4711");
    }
  });
}

TEST_F(InboundWatcherLoopTest, AFailedStartIsLoggedAndFilesAreStillImported) {
  startFailure = "No path was found. about [\"/in\"]";
  start(options());
  ASSERT_TRUE(eventually([&] { return !logged(LogLevel::error).empty(); }));
  EXPECT_EQ(logged(LogLevel::error)[0],
            "Fehler beim Starten der Verzeichnisüberwachung: No path was found. about [\"/in\"]");
  bool watching = true;
  onCore([&] { watching = state.isWatching(); });
  EXPECT_FALSE(watching);

  inbox.put("/in/a.gdt", kWhole);
  report("/in/a.gdt");
  EXPECT_TRUE(eventually([&] { return sessions() == 1; })) << "the listener is registered whatever the start's result";

  // Once watching, a later failed start leaves the flag set.
  startFailure.reset();
  start(options());
  // The import above logged successes of its own: wait for the watcher's.
  ASSERT_TRUE(eventually([&] {
    auto successes = logged(LogLevel::success);
    return std::any_of(successes.begin(), successes.end(),
                       [](const std::string& text) { return text.starts_with("Verzeichnisüberwachung aktiv auf: "); });
  }));
  startFailure = "Not a directory (os error 20) about [\"/x\"]";
  start(options());
  ASSERT_TRUE(eventually([&] { return logged(LogLevel::error).size() == 2; }));
  onCore([&] { watching = state.isWatching(); });
  EXPECT_TRUE(watching);
}

TEST_F(InboundWatcherLoopTest, NothingRunsUnlessPairedWithIdsAndNothingAfterStop) {
  for (auto change : std::vector<std::function<void(UseGdtWatcherOptions&)>>{[](auto& x) { x.isPaired = false; },
                                                                             [](auto& x) { x.userId.clear(); },
                                                                             [](auto& x) { x.practiceId.clear(); }}) {
    UseGdtWatcherOptions o = options();
    change(o);
    start(o);
    bool running = true;
    onCore([&] { running = loop->running(); });
    EXPECT_FALSE(running);
  }
  EXPECT_TRUE(watched.empty());

  start(options());
  onCore([&] { loop->stop(); });
  inbox.put("/in/a.gdt", kWhole);
  report("/in/a.gdt");
  settleFor(200ms);
  EXPECT_EQ(detections("/in/a.gdt"), 0u);
  EXPECT_EQ(sessions(), 0u);
}

TEST_F(InboundWatcherLoopTest, APracticeKeyThatCannotBeHadIsLoggedAndTheFileKept) {
  keyFailure = "Der Schlüsselbund des Systems ist nicht erreichbar.";
  start(options());
  inbox.put("/in/a.gdt", kWhole);
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return !logged(LogLevel::error).empty(); }));
  EXPECT_EQ(logged(LogLevel::error)[0],
            "Fehler bei GDT-Importübertragung: Der Schlüsselbund des Systems ist nicht erreichbar.");
  EXPECT_TRUE(inbox.has("/in/a.gdt"));
}

// A key locked away in the keyring keeps the file, and the watcher tries it again until the
// keyring is unlocked (here: after the suppression window and after the retry pause).
TEST_F(InboundWatcherLoopTest, AFileWhoseKeyIsLockedAwayIsImportedOnceTheKeyringIsUnlocked) {
  keyLocked = true;
  start(options());
  inbox.put("/in/a.gdt", kWhole);
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return logged(LogLevel::error).size() == 1; }));
  settleFor(1000ms);  // the retry pause and the window
  ASSERT_TRUE(eventually([&] { return logged(LogLevel::error).size() >= 2; })) << "not tried again";
  for (const auto& line : logged(LogLevel::error))
    EXPECT_EQ(line, "Fehler bei GDT-Importübertragung: Der Schlüsselbund ist gesperrt.");
  EXPECT_TRUE(inbox.has("/in/a.gdt"));
  EXPECT_EQ(sessions(), 0u);

  keyLocked = false;
  settleFor(1000ms);
  ASSERT_TRUE(eventually([&] { return sessions() == 1; }));
  EXPECT_TRUE(eventually([&] { return !inbox.has("/in/a.gdt"); }));
  settleFor(1500ms);
  EXPECT_EQ(sessions(), 1u);

  // Any other failure of the key is not retried on its own.
  keyFailure = "Der Schlüsselbund des Systems ist nicht erreichbar.";
  inbox.put("/in/b.gdt", kWhole);
  report("/in/b.gdt");
  ASSERT_TRUE(eventually([&] { return detections("/in/b.gdt") == 1; }));
  settleFor(1500ms);
  EXPECT_EQ(detections("/in/b.gdt"), 1u);
}

// Without a user the session goes to the backend (here unreachable, so the import fails and the
// file stays); the attachment upload is attempted all the same.
TEST_F(InboundWatcherLoopTest, WithoutAUserTheBackendIsUsedAndAttachmentsAreStillUploaded) {
  start(options(/*signedIn=*/false));
  inbox.put("/in/a.gdt", test::patientRecord({{"3000", "4711"}, {"3101", "Meier"}, {"6305", "/scan/a.pdf"}}));
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return !logged(LogLevel::error).empty(); }));
  EXPECT_EQ(logged(LogLevel::error)[0],
            "Fehler bei GDT-Importübertragung: Verbindung zum Velantrix-Server fehlgeschlagen. Bitte "
            "Internetverbindung prüfen.");
  EXPECT_EQ(sessions(), 0u);
  onCore([&] {
    ASSERT_EQ(storage.uploads.size(), 1u);
    EXPECT_EQ(storage.uploads[0].contentType, "application/pdf");
  });
  EXPECT_TRUE(inbox.has("/in/a.gdt"));
}

// An event for a path whose import runs starts no second import; it is answered by one more
// run once the window has passed, because the import did not succeed and the file is there.
TEST_F(InboundWatcherLoopTest, EventsDuringAnImportLeadToOneMoreRunWhenItFailed) {
  start(options());
  inbox.put("/in/a.gdt", kNoName);
  inbox.close();
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return inbox.reads() == 1; }));
  report("/in/a.gdt");  // the PVS writes on
  report("/in/a.gdt");
  inbox.open();
  ASSERT_TRUE(eventually([&] { return logged(LogLevel::warning).size() == 1; }));
  inbox.put("/in/a.gdt", kWhole);
  EXPECT_EQ(detections("/in/a.gdt"), 1u) << "not while the window lasts";
  settleFor(1000ms);

  ASSERT_TRUE(eventually([&] { return sessions() == 1; }));
  EXPECT_EQ(detections("/in/a.gdt"), 2u);
  // The file goes once the session is filed, a step later on the core thread.
  EXPECT_TRUE(eventually([&] { return !inbox.has("/in/a.gdt"); }));
  settleFor(1500ms);
  EXPECT_EQ(sessions(), 1u) << "one trailing run, no loop";
  EXPECT_EQ(detections("/in/a.gdt"), 2u);
}

TEST_F(InboundWatcherLoopTest, NoTrailingRunAfterASuccessOrForAFileThatIsGone) {
  start(options());
  inbox.put("/in/ok.gdt", kWhole);
  inbox.put("/in/gone.gdt", kNoName);
  inbox.close();
  report("/in/ok.gdt");
  report("/in/gone.gdt");
  ASSERT_TRUE(eventually([&] { return inbox.reads() == 1; }));
  report("/in/ok.gdt");
  report("/in/gone.gdt");
  inbox.open();
  ASSERT_TRUE(eventually([&] { return sessions() == 1 && logged(LogLevel::warning).size() == 1; }));
  inbox.remove("/in/gone.gdt");  // the PVS takes its broken file back before the window ends
  settleFor(1500ms);
  EXPECT_EQ(detections("/in/ok.gdt"), 1u);
  EXPECT_EQ(detections("/in/gone.gdt"), 1u);
  EXPECT_EQ(inbox.reads(), 2);
}

// Many PVS write every record under one fixed name: a record written under it while an import
// saves the one before is not deleted with it, but imported at once; nothing loops.
TEST_F(InboundWatcherLoopTest, ANewerRecordFoundAtTheDeletionIsImportedAtOnce) {
  start(options());
  inbox.put("/in/PVSVELA.GDT", kWhole);
  inbox.beforeNextDeletion([this](const std::string& path) { inbox.put(path, kNext); });
  report("/in/PVSVELA.GDT");
  ASSERT_TRUE(eventually([&] { return sessions() == 2 && !inbox.has("/in/PVSVELA.GDT"); }));
  EXPECT_EQ(patients(), (std::multiset<std::string>{"4711", "4712"}));
  auto info = logged(LogLevel::info);
  EXPECT_EQ(std::count(info.begin(), info.end(),
                       "Unter dem Namen der übertragenen GDT-Datei liegt inzwischen ein neuer Datensatz; er bleibt "
                       "erhalten und wird jetzt ebenfalls importiert: /in/PVSVELA.GDT"),
            1);
  settleFor(1500ms);
  EXPECT_EQ(sessions(), 2u);
  EXPECT_EQ(detections("/in/PVSVELA.GDT"), 2u);
}

// A file imported whose deletion failed is not imported again while it is unchanged.
TEST_F(InboundWatcherLoopTest, AFileThatCouldNotBeDeletedIsNotImportedTwice) {
  start(options());
  inbox.put("/in/a.gdt", kWhole);
  inbox.refuseDeletion("/in/a.gdt");
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return sessions() == 1; }));
  settleFor(1000ms);
  ASSERT_TRUE(eventually([&] {
    bool seen = true;
    onCore([&] { seen = state.recentlySeen("/in/a.gdt"); });
    return !seen;
  }));

  start(options());  // a restart reports the file once more
  report("/in/a.gdt");
  settleFor(200ms);
  EXPECT_EQ(sessions(), 1u);
  EXPECT_EQ(detections("/in/a.gdt"), 1u);

  // Written anew inside the window: the dropped event is answered once the window has passed.
  inbox.put("/in/a.gdt", kWhole);
  report("/in/a.gdt");
  settleFor(1000ms);
  EXPECT_TRUE(eventually([&] { return sessions() == 2; }));
  EXPECT_EQ(detections("/in/a.gdt"), 2u);
}

// An import on request (the command line's) goes through the watcher's per-path state: refused
// while the watcher imports the path (also when spelt differently), its own run suppresses the
// watcher's event for the path, and an imported but undeleted file is not imported again.
TEST_F(InboundWatcherLoopTest, AnImportOnRequestSharesThePathStateWithTheWatcher) {
  start(options());
  auto request = [&](std::string path) { return runtime.run_blocking(loop->importFile(options(), std::move(path))); };

  inbox.put("/in/a.gdt", kWhole);
  inbox.close();
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return inbox.reads() == 1; }));
  GdtImportResult busy = request("/in/./a.gdt");
  EXPECT_FALSE(busy.success);
  EXPECT_EQ(busy.error, kImportBusyText);
  inbox.open();
  ASSERT_TRUE(eventually([&] { return sessions() == 1; }));

  inbox.put("/in/b.gdt", kWhole);
  inbox.close();
  auto running = std::async(std::launch::async, [&] { return request("/in/b.gdt"); });
  ASSERT_TRUE(eventually([&] { return inbox.reads() == 2; }));
  report("/in/b.gdt");  // the watcher sees the same file meanwhile
  inbox.open();
  GdtImportResult done = running.get();
  EXPECT_TRUE(done.success) << done.error;
  EXPECT_TRUE(done.fileDeleted);
  settleFor(1500ms);
  EXPECT_EQ(sessions(), 2u);
  EXPECT_EQ(detections("/in/b.gdt"), 1u);

  inbox.put("/in/c.gdt", kWhole);
  inbox.refuseDeletion("/in/c.gdt");
  EXPECT_TRUE(request("/in/c.gdt").success);
  GdtImportResult again = request("/in/c.gdt");
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.error, kImportedButNotDeletedText);
  EXPECT_EQ(sessions(), 3u);
}

class InboundWatcherSuppressionTest : public InboundWatcherLoopTest {
 protected:
  InboundWatcherSuppressionTest() : InboundWatcherLoopTest(kDuplicateSuppression) {}
};

// The window holds back reports of the record already imported (still there because its deletion
// failed, or gone), never a newer record the PVS wrote under the same name: that one is imported
// at once, inside the window, not left until the next start.
TEST_F(InboundWatcherSuppressionTest, TheWindowHoldsBackOnlyTheRecordAlreadyImported) {
  start(options());
  inbox.put("/in/a.gdt", kWhole);
  inbox.refuseDeletion("/in/a.gdt");
  auto t0 = clock.steady_now();
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return sessions() == 1; }));
  report("/in/a.gdt");  // the same record reported again
  settleFor(300ms);
  EXPECT_EQ(detections("/in/a.gdt"), 1u);
  inbox.put("/in/a.gdt", kNext);  // the next patient under the same name
  report("/in/a.gdt");
  ASSERT_TRUE(eventually([&] { return sessions() == 2; }, 2s));
  EXPECT_LT(clock.steady_now() - t0, kDuplicateSuppression) << "imported inside the window";

  inbox.put("/in/c.gdt", kWhole);
  t0 = clock.steady_now();
  report("/in/c.gdt");
  ASSERT_TRUE(eventually([&] { return sessions() == 3 && !inbox.has("/in/c.gdt"); }));
  report("/in/c.gdt");  // a late report of the file just deleted
  settleFor(300ms);
  EXPECT_EQ(detections("/in/c.gdt"), 1u);
  settleFor(std::chrono::duration_cast<std::chrono::milliseconds>(t0 + 1s - clock.steady_now()));
  inbox.put("/in/c.gdt", kNext);
  report("/in/c.gdt");
  ASSERT_TRUE(eventually([&] { return sessions() == 4 && !inbox.has("/in/c.gdt"); }, 1500ms));
  EXPECT_LT(clock.steady_now() - t0, kDuplicateSuppression) << "imported inside the window";
  EXPECT_EQ(patients(), (std::multiset<std::string>{"4711", "4711", "4712", "4712"}));
  settleFor(3s);
  EXPECT_EQ(sessions(), 4u) << "nothing imported twice once the windows have passed";
}

TEST(SessionUploadFailureText, TheBackendsErrorElseTheStatus) {
  EXPECT_EQ(sessionUploadFailureText({false, 403, Json{{"error", "Benutzer gehört nicht zu dieser Praxis"}}}),
            "Benutzer gehört nicht zu dieser Praxis");
  EXPECT_EQ(sessionUploadFailureText({false, 500, Json::object()}), "HTTP 500");
  EXPECT_EQ(sessionUploadFailureText({false, 502, Json("<html>Bad Gateway</html>")}), "HTTP 502");
  EXPECT_EQ(sessionUploadFailureText({false, 400, Json{{"error", ""}}}), "HTTP 400");
  EXPECT_EQ(sessionUploadFailureText({false, 409, Json{{"error", 7}}}), "HTTP 409");
}

}  // namespace
}  // namespace vx::core
