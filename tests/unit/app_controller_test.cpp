/*
 * Exercises the application controller through an AppRig that supplies a key-value store, a fake
 * sign-in service, a fake host, a manual clock and a recorder of loop starts and stops. Tests
 * start the App, drive it on the core thread with rig.onCore or run its coroutines with rig.run
 * and run_blocking, then read back the state document, the status document, the log and the store.
 * Timers move only when a test advances the clock, and rig.waitUntil covers work finished on other
 * threads. defaultSettings, loadInstallationId, loadLastExportedCodes and performAction are also
 * checked directly.
 */
#include "core/app/app_controller.h"
#include "core/app/app_actions.h"
#include "core/app/exported_codes_store.h"
#include "core/app/installation_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <thread>

#include "tests/support/app_rig.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using test::AppRig;
// Short names for the three loops that rig.loops records while the App is paired.
constexpr BridgeLoop W = BridgeLoop::watcher, F = BridgeLoop::sessionFeed, H = BridgeLoop::heartbeat;

// Writes the two keys whose presence makes a started App count as paired, so it opens on the main
// screen and starts the loops at once.
void storePairing(AppRig& rig) {
  rig.store.setItem("pvs_practiceId", "praxis-1");
  rig.store.setItem("pvs_userId", "user-1");
}

// Whether the log texts hold this exact line anywhere; used to show that a success line was never
// written.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The screen is "loading" before start() and "pairing" after it, because nothing paired is stored.
// The settings equal what defaultSettings gives for a linux workstation at /home/praxis.
TEST(AppController, FreshInstallationStartsFromTheDefaultsAndReportsTheSignInObserver) {
  AppRig rig;
  App& app = rig.create();
  EXPECT_EQ(rig.state()["screen"], "loading");
  rig.start();

  auto state = rig.state();
  EXPECT_EQ(state["screen"], "pairing");
  EXPECT_EQ(state["isPaired"], false);
  EXPECT_EQ(state["settings"].dump(),
            R"({"gdtInDir":"/home/praxis/GDT/in","gdtOutDir":"/home/praxis/GDT/out","gdtEncoding":"IBM850","senderId":"VELANT","receiverId":"TOMEDO"})");
  EXPECT_EQ(state["latestTreatmentText"], "Velantrix AI: Befundbericht per Tastatursimulation uebertragen.");
  EXPECT_EQ(state["lastExportedAbbreviations"], nlohmann::json::array());
  EXPECT_EQ(state["staleBannerMessage"], nullptr);
  EXPECT_EQ(state["version"], "2.6.0");
  // Start writes exactly one log line, the ready message.
  EXPECT_EQ(rig.logTexts(), std::vector<std::string>{"Velantrix Bridge bereit (Kopplungs-Status aktiv & Tastatursimulation bereit)."});
  // Defaults are not written; the installation id is.
  EXPECT_FALSE(rig.store.getItem("pvs_gdtInDir"));
  EXPECT_EQ(rig.store.getItem("pvs_bridge_device_id"), app.state().deviceId);
  EXPECT_TRUE(std::regex_match(app.state().deviceId,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Both directories are made sure of at start, inbound first; no loop runs while unpaired.
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.hostPaths("ensure_directory").size() == 2; }));
  EXPECT_EQ(rig.hostPaths("ensure_directory"), (std::vector<std::string>{"/home/praxis/GDT/in", "/home/praxis/GDT/out"}));
  // events() records every loop start and stop, so an empty list means no loop ran.
  EXPECT_TRUE(rig.loops->events().empty());

  // Sign-in reports: the e-mail, else the uid.
  rig.onCore([&] { rig.auth.setUser(CloudUser{"uid-7", "praxis@example.org"}); });
  // The wait lets the App take up the first user before the second is set, so the two log lines
  // come in order.
  ASSERT_TRUE(rig.waitUntil([](App& a) { return a.state().user.has_value(); }));
  rig.onCore([&] { rig.auth.setUser(CloudUser{"uid-8", std::nullopt}); });
  ASSERT_TRUE(rig.waitUntil([](App& a) { return a.state().user && a.state().user->uid == "uid-8"; }));
  auto logs = rig.logTexts();
  // logs[0] is the ready line. Each sign-in adds one line, which names the uid when the e-mail is
  // nullopt.
  EXPECT_EQ(logs[1], "Erfolgreich eingeloggt als: praxis@example.org");
  EXPECT_EQ(logs[2], "Erfolgreich eingeloggt als: uid-8");
  // A missing e-mail appears as null in the state document, not as an absent key.
  EXPECT_EQ(rig.state()["user"].dump(), R"({"uid":"uid-8","email":null})");

  // The login screen is shown on request even while unpaired.
  rig.onCore([&] { app.setShowEmailLogin(true); });
  EXPECT_EQ(rig.state()["screen"], "login");
}

// The cases cover several layouts. A trailing slash in the home folder is not doubled, and a root
// home gives /GDT/in. macOS uses a shared folder and ISO-8859-15, and Windows uses fixed drive
// paths.
TEST(AppController, DefaultsFollowTheWorkstation) {
  struct Case {
    WorkstationProfile workstation;
    const char* in;
    const char* out;
    const char* encoding;
    const char* platform;
  };
  const Case cases[] = {
      {{Workstation::linux, "/home/anna/"}, "/home/anna/GDT/in", "/home/anna/GDT/out", "IBM850", "windows"},
      {{Workstation::linux, "/"}, "/GDT/in", "/GDT/out", "IBM850", "windows"},
      {{Workstation::macos, "/Users/anna"}, "/Users/Shared/Velantrix/in", "/Users/Shared/Velantrix/out", "ISO-8859-15", "macos"},
      {{Workstation::windows, "C:\\Users\\anna"}, "C:\\GDT\\IN", "C:\\GDT\\OUT", "IBM850", "windows"},
  };
  for (const auto& c : cases) {
    BridgeSettings s = defaultSettings(c.workstation);
    EXPECT_EQ(s.gdtInDir, c.in);
    EXPECT_EQ(s.gdtOutDir, c.out);
    EXPECT_EQ(s.gdtEncoding, c.encoding);
    EXPECT_EQ(s.senderId, "VELANT");
    EXPECT_EQ(s.receiverId, "TOMEDO");
    // The pair request's platform is "macos" only for macOS; linux reports "windows" as well.
    EXPECT_EQ(pairRequestBody("123456", c.workstation.kind)["platform"], c.platform);
  }
}

// A workstation profile with a notice logs it once as a warning, and the status document carries
// it. Without one, the status has no keyboardNotice key at all.
TEST(AppController, AKeyboardNoticeIsLoggedOnceAsAWarningAndCarriedByTheStatus) {
  AppRig plain;
  plain.start();
  EXPECT_FALSE(plain.onCore([&] { return plain.app->statusDocument(); }).contains("keyboardNotice"));

  // The profile's third field is the notice text.
  AppRig rig("http://127.0.0.1:9", {Workstation::linux, "/home/praxis", "Nur X11-Programme."});
  App& app = rig.start();
  auto warnings = rig.onCore([&] {
    std::vector<std::string> texts;
    for (const LogEntry& entry : app.log().entries())
      if (entry.type == LogLevel::warning) texts.push_back(entry.text);
    return texts;
  });
  EXPECT_EQ(warnings, std::vector<std::string>{"Nur X11-Programme."});
  EXPECT_EQ(rig.onCore([&] { return app.statusDocument(); })["keyboardNotice"], "Nur X11-Programme.");
}

// onLiveQueryProblem with text sets the field in both the status and the state document. With
// nullopt the key is removed rather than set to null.
TEST(AppController, TheLiveQuerysProblemIsShownUntilTheFeedStartsAgain) {
  AppRig rig;
  App& app = rig.start();
  const std::string text = "Live-Abfrage auf dieser Plattform nicht verfügbar.";
  rig.onCore([&] { app.loopCallbacks().onLiveQueryProblem(text); });
  EXPECT_EQ(rig.onCore([&] { return app.statusDocument(); })["liveQueryProblem"], text);
  EXPECT_EQ(rig.state()["liveQueryProblem"], text);
  rig.onCore([&] { app.loopCallbacks().onLiveQueryProblem(std::nullopt); });
  EXPECT_FALSE(rig.onCore([&] { return app.statusDocument(); }).contains("liveQueryProblem"));
  EXPECT_FALSE(rig.state().contains("liveQueryProblem"));
}

TEST(AppController, StoredValuesAreUsedAndEmptyOnesFallBackToTheDefaults) {
  AppRig rig;
  storePairing(rig);
  rig.store.setItem("pvs_gdtInDir", "");  // emptied and left empty
  rig.store.setItem("pvs_gdtOutDir", "/srv/gdt/out");
  rig.store.setItem("pvs_gdtEncoding", "CP1252");
  // The last exported codes are stored as a JSON array of strings.
  rig.store.setItem("pvs_last_exported_abbr", R"(["SON","EKG"])");
  rig.start();
  auto state = rig.state();
  EXPECT_EQ(state["screen"], "main");
  EXPECT_EQ(state["practiceId"], "praxis-1");
  EXPECT_EQ(state["settings"]["gdtInDir"], "/home/praxis/GDT/in");
  EXPECT_EQ(state["settings"]["gdtOutDir"], "/srv/gdt/out");
  EXPECT_EQ(state["settings"]["gdtEncoding"], "CP1252");
  EXPECT_EQ(state["lastExportedAbbreviations"], (nlohmann::json{"SON", "EKG"}));
  // The loops run from the first moment, with the stored values.
  for (BridgeLoop loop : {W, F, H}) ASSERT_TRUE(rig.loops->running(loop));
  // The inputs the running feed was last started with.
  LoopInputs inputs = *rig.loops->runningWith(F);
  EXPECT_EQ(inputs.practiceId, "praxis-1");
  EXPECT_EQ(inputs.userId, "user-1");
  EXPECT_EQ(inputs.gdtOutDir, "/srv/gdt/out");
  EXPECT_EQ(inputs.gdtEncoding, "CP1252");
  EXPECT_EQ(inputs.deviceId, rig.app->state().deviceId);

  // Text that is not JSON, a JSON string and a JSON object all read as no codes.
  for (const char* unreadable : {"[kaputt", "\"SON\"", "{}"}) {
    test::RigStorage store;
    store.setItem("pvs_last_exported_abbr", unreadable);
    EXPECT_TRUE(loadLastExportedCodes(store).empty()) << unreadable;
  }
}

// A stored id is kept when it has the 8-4-4-4-12 hex shape, whatever its letter case or version
// digits. Otherwise a fresh lowercase version-4 id replaces it. In every case the store ends up
// holding the id that is returned.
TEST(AppController, InstallationIdIsKeptWhenWellFormedAndReplacedOtherwise) {
  struct Case {
    std::optional<std::string> stored;
    bool kept;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},  // upper case stays in use
      {"0f8fad5b-d9cb-169f-0165-70867728950e", true},  // any version digits
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"desktop-bridge-app", false},
  };
  for (const auto& c : cases) {
    test::RigStorage store;
    if (c.stored) store.setItem("pvs_bridge_device_id", *c.stored);
    std::string id = loadInstallationId(store);
    if (c.kept) {
      EXPECT_EQ(id, *c.stored);
    } else {
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << id;
      // A replacement differs from what was stored; with nothing stored it is compared with the
      // empty string.
      EXPECT_NE(id, c.stored.value_or(""));
    }
    EXPECT_EQ(store.getItem("pvs_bridge_device_id"), id);
  }
}

// Each keystroke is stored at once. The watcher restarts only after a whole kSettleDuration passes
// with no further edit.
TEST(AppController, TypedFieldsAreStoredAtOnceAndTakeEffectOnceSettled) {
  AppRig rig;
  storePairing(rig);
  App& app = rig.start();
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.hostPaths("ensure_directory").size() == 2; }));
  rig.loops->clear();

  const std::string typed = "/srv/gdt/in";
  // Eleven edits of "/srv/gdt/in", 30 ms apart, each pushing the settle deadline back.
  for (size_t n = 1; n <= typed.size(); ++n) {
    rig.onCore([&] { app.setGdtInDir(typed.substr(0, n)); });
    EXPECT_EQ(rig.store.getItem("pvs_gdtInDir"), typed.substr(0, n)) << "stored at every edit";
    rig.clock.advance(30ms);
  }
  EXPECT_EQ(rig.state()["settings"]["gdtInDir"], typed);
  EXPECT_EQ(rig.loops->starts(W), 0) << "no restart while typing";
  // The last edit was 30 ms ago, so advancing kSettleDuration minus 31 ms leaves the clock 1 ms
  // short of the deadline.
  rig.clock.advance(App::kSettleDuration - 30ms - 1ms);
  EXPECT_EQ(rig.loops->starts(W), 0) << "not before a whole quiet period";

  rig.clock.advance(1ms);
  // The restart is made off the test thread, so it is awaited with a 5 s real-time limit.
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.loops->starts(W) == 1; }, 5s));
  EXPECT_EQ(rig.loops->runningWith(W)->gdtInDir, typed);
  // One more full settle period plus a margin shows that no second restart was queued.
  rig.clock.advance(App::kSettleDuration + 300ms);
  EXPECT_EQ(rig.loops->starts(W), 1) << "restarted once after the value settled";
  EXPECT_EQ(rig.loops->starts(F), 0);
  EXPECT_EQ(rig.loops->starts(H), 0);
  // Directory assurance for the settled value only, never for "/", "/s", "/sr", …
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.hostPaths("ensure_directory").size() >= 4; }));
  // Start assured in then out. The settled in-directory assures the new in and the unchanged out
  // again, so the two are always assured together.
  EXPECT_EQ(rig.hostPaths("ensure_directory"),
            (std::vector<std::string>{"/home/praxis/GDT/in", "/home/praxis/GDT/out", typed, "/home/praxis/GDT/out"}));

  // The sender id restarts only the session feed, likewise once.
  rig.loops->clear();
  // Two quick edits and one settle period after the second give a single feed restart with the
  // last value.
  rig.onCore([&] { app.setSenderId("V"); });
  rig.onCore([&] { app.setSenderId("VX"); });
  rig.clock.advance(App::kSettleDuration);
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.loops->starts(F) == 1; }, 5s));
  rig.clock.advance(App::kSettleDuration + 300ms);
  EXPECT_EQ(rig.loops->starts(F), 1);
  EXPECT_EQ(rig.loops->runningWith(F)->senderId, "VX");
  EXPECT_EQ(rig.loops->starts(W), 0);
  EXPECT_EQ(rig.loops->starts(H), 0);
  EXPECT_EQ(rig.hostPaths("ensure_directory").size(), 4u) << "an id is no directory";
  // Per-field saves write no log line.
  EXPECT_EQ(rig.logTexts().size(), 1u);
}

// The character set applies without a settle delay and restarts both the watcher and the feed, but
// not the heartbeat.
TEST(AppController, CharacterSetChangeRestartsWatcherAndFeedAtOnce) {
  AppRig rig;
  storePairing(rig);
  App& app = rig.start();
  rig.loops->clear();
  rig.onCore([&] { app.setGdtEncoding("UTF-8"); });
  EXPECT_EQ(rig.loops->starts(W), 1);
  EXPECT_EQ(rig.loops->starts(F), 1);
  EXPECT_EQ(rig.loops->starts(H), 0);
  EXPECT_EQ(rig.loops->runningWith(W)->gdtEncoding, "UTF-8");
  EXPECT_EQ(rig.store.getItem("pvs_gdtEncoding"), "UTF-8");
}

// saveConfig() without an argument applies the pending out-directory edit at once and cancels its
// settle timer. It also writes every setting key and logs the success line.
TEST(AppController, FormSaveAppliesPendingEditsAtOnceAndLogs) {
  AppRig rig;
  storePairing(rig);
  App& app = rig.start();
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.hostPaths("ensure_directory").size() == 2; }));
  rig.loops->clear();

  rig.onCore([&] {
    app.setGdtOutDir("/srv/neu/out");
    app.saveConfig();
  });
  EXPECT_EQ(rig.loops->starts(F), 1) << "no wait for the settle time";
  EXPECT_EQ(rig.loops->starts(W), 0);
  EXPECT_EQ(rig.logTexts().back(), "Konfiguration erfolgreich gespeichert.");
  // Every key is written here, including ones still at their defaults, which start() leaves
  // unwritten.
  for (SettingKey key : kAllSettingKeys) EXPECT_TRUE(rig.store.getItem(settingStoreKey(key))) << settingName(key);

  // The form's own values: one restart per loop even when several fields changed.
  BridgeSettings form = app.state().settings;
  form.receiverId = "T2MED";
  form.gdtInDir = "/srv/neu/in";
  rig.onCore([&] { app.saveConfig(form); });
  EXPECT_EQ(rig.loops->starts(W), 1);
  EXPECT_EQ(rig.loops->starts(F), 2);
  EXPECT_EQ(rig.loops->starts(H), 0);
  EXPECT_EQ(rig.store.getItem("pvs_receiverId"), "T2MED");

  rig.clock.advance(App::kSettleDuration + 300ms);
  EXPECT_EQ(rig.loops->starts(W), 1) << "the cancelled settle timer does not fire later";
  EXPECT_EQ(rig.loops->starts(F), 2);
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.hostPaths("ensure_directory").size() >= 6; }));
  // The two paths from start, then in and out for the first save, then in and out for the form
  // save.
  EXPECT_EQ(rig.hostPaths("ensure_directory"),
            (std::vector<std::string>{"/home/praxis/GDT/in", "/home/praxis/GDT/out", "/home/praxis/GDT/in", "/srv/neu/out",
                                      "/srv/neu/in", "/srv/neu/out"}));
}

// The saved indicator goes off kSavedIndicatorDuration after the first save. A second save within
// that window does not extend it.
TEST(AppController, SavedIndicatorGoesOffTwoSecondsAfterTheFirstOfQuickSaves) {
  AppRig rig;
  App& app = rig.start();
  std::mutex mutex;
  std::optional<Clock::SteadyTime> off;
  // The subscription notes the steady time of the first published state with configSaved false. It
  // is held in a shared_ptr so it can be released on the core thread at the end.
  auto subscription = rig.onCore([&] {
    return std::make_shared<Subscription>(app.subscribeState([&](const nlohmann::ordered_json& doc) {
      std::lock_guard lock(mutex);
      if (!doc["configSaved"].get<bool>() && !off) off = rig.clock.steady_now();
    }));
  });
  const auto first = rig.clock.steady_now();
  rig.onCore([&] { app.setReceiverId("A"); });
  EXPECT_EQ(rig.state()["configSaved"], true);
  rig.clock.advance(1000ms);
  {
    std::lock_guard lock(mutex);
    off.reset();  // documents published before the second save
  }
  rig.onCore([&] { app.setReceiverId("AB"); });
  // The second save came 1000 ms after the first, so this leaves the clock 1 ms before the first
  // save's deadline.
  rig.clock.advance(App::kSavedIndicatorDuration - 1000ms - 1ms);
  EXPECT_EQ(rig.state()["configSaved"], true);
  rig.clock.advance(1ms);
  EXPECT_EQ(rig.state()["configSaved"], false) << "a later save does not restart the indicator";
  rig.clock.advance(App::kSavedIndicatorDuration);
  EXPECT_EQ(rig.state()["configSaved"], false);
  std::optional<Clock::SteadyTime> seen;
  {
    std::lock_guard lock(mutex);
    seen = off;
  }
  rig.onCore([&] { subscription.reset(); });
  ASSERT_TRUE(seen) << "the page is told";
  // The false document arrives exactly kSavedIndicatorDuration after the first save, so the time
  // is measured from that save.
  EXPECT_EQ(*seen - first, App::kSavedIndicatorDuration);
}

// While store writes fail, the value in memory still changes, but configSaved stays false.
// saveConfig then logs the store's message as an error entry in place of the success line.
TEST(AppController, AWriteTheStoreRefusesIsLoggedAndNotShownAsSaved) {
  AppRig rig;
  App& app = rig.start();
  rig.store.failWrites = "Die Einstellungen konnten nicht gespeichert werden: Kein Speicherplatz";
  rig.onCore([&] { app.setSenderId("VX"); });
  EXPECT_EQ(rig.state()["configSaved"], false);
  EXPECT_EQ(rig.state()["settings"]["senderId"], "VX");
  rig.onCore([&] { app.saveConfig(); });
  auto logs = rig.logTexts();
  EXPECT_EQ(logs.back(), "Die Einstellungen konnten nicht gespeichert werden: Kein Speicherplatz");
  EXPECT_FALSE(contains(logs, "Konfiguration erfolgreich gespeichert."));
  EXPECT_EQ(rig.app->log().entries().front().type, LogLevel::error);
  rig.store.failWrites.reset();
}

// Disconnect stops each loop once and removes only the pairing keys. The signed-in user, the
// settings, the codes, the banner and the latest text all remain.
TEST(AppController, UnpairingStopsTheLoopsAndKeepsSignInSettingsCodesAndBanner) {
  AppRig rig;
  storePairing(rig);
  rig.store.setItem("pvs_gdtOutDir", "/srv/gdt/out");
  rig.auth.setUser(CloudUser{"uid-1", "praxis@example.org"});
  App& app = rig.start();
  rig.onCore([&] {
    // The callbacks the loops would call, invoked directly to set the banner, the codes, the text
    // and the counters.
    const LoopCallbacks& feed = app.loopCallbacks();
    feed.onStaleSession("Sitzung zu alt");
    feed.onExportedCodes({"SON", "EKG", "LZ-RR"});
    feed.onUpdateLatestText("Befund: unauffällig");
    feed.onExportCompleted();
    app.loopCallbacks().onWatching();
    app.loopCallbacks().onImportCompleted();
    app.loopCallbacks().onImportCompleted();
  });
  // Exported codes are stored as soon as they arrive.
  EXPECT_EQ(rig.store.getItem("pvs_last_exported_abbr"), R"(["SON","EKG","LZ-RR"])");
  auto status = rig.onCore([&] { return app.statusDocument(); });
  EXPECT_EQ(status["imports"], 2);
  EXPECT_EQ(status["exports"], 1);
  EXPECT_EQ(status["isWatching"], true);

  rig.loops->clear();
  rig.onCore([&] { app.handleDisconnect(); });
  for (BridgeLoop loop : {W, F, H}) {
    EXPECT_EQ(rig.loops->stops(loop), 1);
    EXPECT_FALSE(rig.loops->running(loop));
  }
  EXPECT_FALSE(rig.store.getItem("pvs_practiceId"));
  EXPECT_FALSE(rig.store.getItem("pvs_userId"));
  EXPECT_EQ(rig.logTexts().back(), "Kopplung aufgehoben.");
  EXPECT_EQ(app.log().entries().front().type, LogLevel::warning);
  auto state = rig.state();
  EXPECT_EQ(state["screen"], "pairing");
  EXPECT_EQ(state["practiceId"], "");
  EXPECT_EQ(state["user"]["email"], "praxis@example.org");
  EXPECT_EQ(state["settings"]["gdtOutDir"], "/srv/gdt/out");
  EXPECT_EQ(state["lastExportedAbbreviations"], (nlohmann::json{"SON", "EKG", "LZ-RR"}));
  EXPECT_EQ(state["staleBannerMessage"], "Sitzung zu alt");
  EXPECT_EQ(state["latestTreatmentText"], "Befund: unauffällig");
  EXPECT_EQ(state["isWatching"], true) << "nothing sets it back";

  // Settings edited while unpaired start nothing.
  rig.onCore([&] { app.setGdtEncoding("UTF-8"); });
  // Only the three stop events recorded after clear(): an encoding change while unpaired starts no
  // loop.
  EXPECT_TRUE(rig.loops->events().size() == 3u);

  rig.onCore([&] { app.dismissBanner(); });
  EXPECT_EQ(rig.state()["staleBannerMessage"], nullptr);
  rig.onCore([&] { app.clearLog(); });
  EXPECT_EQ(rig.state()["logs"], nlohmann::json::array());
}

// handleTestPaste pastes the latest text that is current when the delay ends, not the text current
// when it was asked.
TEST(AppController, PasteTestPastesTheTextCurrentAfterTheDelay) {
  AppRig rig;
  App& app = rig.start();
  rig.onCore([&] { app.clearLog(); });

  // The test paste on its own thread while the clock moves; the delay is armed once the test
  // has logged its start.
  auto pasteTest = [&](std::chrono::milliseconds pause) {
    std::size_t before = rig.onCore([&] { return app.log().entries().size(); });
    auto done = std::async(std::launch::async, [&] { rig.run(app.handleTestPaste()); });
    EXPECT_TRUE(rig.waitUntil([&](App& a) { return a.log().entries().size() > before; }));
    rig.clock.advance(pause);
    return done;
  };
  // One ms short of the delay nothing is pasted; the final 1 ms advance lets the paste complete.
  auto early = pasteTest(App::kPasteTestDelay - 1ms);
  EXPECT_TRUE(rig.pasted().empty()) << "not before the delay";
  rig.clock.advance(1ms);
  early.get();
  EXPECT_EQ(rig.pasted(), std::vector<std::string>{"Velantrix AI: Befundbericht per Tastatursimulation uebertragen."});
  EXPECT_EQ(rig.logTexts(), (std::vector<std::string>{"Manueller Tastatursimulations-Test gestartet (300ms Verzoegerung)...",
                                                      "Tastatursimulation erfolgreich ausgefuehrt!"}));

  // An export during the delay: its text is pasted.
  rig.onCore([&] { rig.runtime.spawn(app.handleTestPaste(), "paste test"); });
  rig.onCore([&] { app.loopCallbacks().onUpdateLatestText("Neuer Befund"); });
  rig.clock.advance(App::kPasteTestDelay);
  ASSERT_TRUE(rig.waitUntil([&](App&) { return rig.pasted().size() == 2; }));
  EXPECT_EQ(rig.pasted().back(), "Neuer Befund");

  // From here the host fails every paste, and the failure is logged as an error with the host's
  // message.
  rig.host.script([](test::FakeHost::Handlers& answer) {
    answer.simulate_paste = [](const std::optional<std::string>&) {
      return Result<void>::failure("xdotool: command not found");
    };
  });
  pasteTest(App::kPasteTestDelay).get();
  EXPECT_EQ(rig.logTexts().back(), "Tastatursimulation Fehler: xdotool: command not found");
  EXPECT_EQ(app.log().entries().front().type, LogLevel::error);
}

// Each press of the paste shortcut logs a success line; two presses plus the ready line make three
// entries.
TEST(AppController, EveryHotkeyPressIsLogged) {
  AppRig rig;
  App& app = rig.start();
  rig.host.press_paste_shortcut();
  rig.host.press_paste_shortcut();
  ASSERT_TRUE(rig.waitUntil([](App& a) { return a.log().entries().size() == 3; }));
  EXPECT_EQ(rig.logTexts().back(), "Globaler Hotkey (Strg+Alt+V / Cmd+Alt+V) erkannt! Tastatursimulation ausgefuehrt.");
  EXPECT_EQ(app.log().entries().front().type, LogLevel::success);
}

// A wrong password gives a specific message, and a failure with an empty message falls back to a
// generic one. A good sign-in while unpaired keeps the login screen and starts no loops.
TEST(AppController, EmailSignInWhileUnpairedLeavesTheBridgeUnpaired) {
  AppRig rig;
  rig.auth.passwords["praxis@example.org"] = "geheim-123";
  App& app = rig.start();
  rig.onCore([&] { app.setShowEmailLogin(true); });

  rig.run(app.handleLogin("praxis@example.org", "falsch"));
  EXPECT_EQ(rig.state()["loginError"], "Falsches Passwort.");
  // An empty failure text stands for an error that carries no message.
  rig.auth.failPasswordSignIn = "";
  rig.run(app.handleLogin("praxis@example.org", "falsch"));
  EXPECT_EQ(rig.state()["loginError"], "Login fehlgeschlagen");
  rig.auth.failPasswordSignIn.reset();

  rig.run(app.handleLogin("praxis@example.org", "geheim-123"));
  ASSERT_TRUE(rig.waitUntil([](App& a) { return a.state().user.has_value(); }));
  auto state = rig.state();
  EXPECT_EQ(state["loginError"], "");
  EXPECT_EQ(state["loginLoading"], false);
  EXPECT_EQ(state["isPaired"], false);
  EXPECT_EQ(state["screen"], "login");
  EXPECT_EQ(rig.logTexts().back(), "Erfolgreich eingeloggt als: praxis@example.org");
  EXPECT_TRUE(rig.loops->events().empty());
  // Neither password appears anywhere in the state document.
  EXPECT_EQ(state.dump().find("geheim-123"), std::string::npos);
  EXPECT_EQ(state.dump().find("falsch"), std::string::npos);

  // A failing sign-out is logged as an error and keeps the user. The next one succeeds and logs
  // the ready line again.
  rig.auth.failSignOut = "Netzwerkfehler";
  rig.run(app.handleLogout());
  EXPECT_EQ(rig.logTexts().back(), "Fehler beim Logout: Netzwerkfehler");
  EXPECT_EQ(app.log().entries().front().type, LogLevel::error);
  rig.auth.failSignOut.reset();
  rig.run(app.handleLogout());
  ASSERT_TRUE(rig.waitUntil([](App& a) { return !a.state().user; }));
  EXPECT_EQ(rig.logTexts().back(), "Velantrix Bridge bereit (Kopplungs-Status aktiv & Tastatursimulation bereit).");
}

// performAction maps a JSON action to an operation. Commands answer {"ok":true} or
// {"ok":false,"error":…}, while getState and status return their document.
TEST(AppController, ActionsOfThePageAndTheChannelReachTheOperations) {
  AppRig rig;
  storePairing(rig);
  rig.auth.passwords["praxis@example.org"] = "geheim-123";
  App& app = rig.start();
  auto act = [&](const nlohmann::json& action) { return nlohmann::json(rig.runtime.run_blocking(performAction(app, action))); };
  const nlohmann::json ok = {{"ok", true}};

  EXPECT_EQ(act({{"action", "getState"}})["screen"], "main");
  EXPECT_EQ(act({{"action", "status"}})["imports"], 0);
  EXPECT_EQ(act({{"action", "setSetting"}, {"key", "senderId"}, {"value", "VX9"}}), ok);
  EXPECT_EQ(rig.store.getItem("pvs_senderId"), "VX9");
  // A settings field that is not text is ignored. The form save also applies the senderId edit
  // still pending from setSetting.
  EXPECT_EQ(act({{"action", "saveConfig"}, {"settings", {{"gdtOutDir", "/srv/out"}, {"receiverId", 7}}}}), ok);
  EXPECT_EQ(app.state().settings.gdtOutDir, "/srv/out");
  EXPECT_EQ(app.state().settings.receiverId, "TOMEDO") << "a value that is no text keeps the current one";
  EXPECT_EQ(rig.loops->runningWith(BridgeLoop::sessionFeed)->senderId, "VX9") << "the form save applied the edit";
  EXPECT_EQ(act({{"action", "login"}, {"email", "praxis@example.org"}, {"password", "geheim-123"}}), ok);
  ASSERT_TRUE(rig.waitUntil([](App& a) { return a.state().user.has_value(); }));
  EXPECT_EQ(act({{"action", "showEmailLogin"}, {"value", true}}), ok);
  EXPECT_EQ(act({{"action", "clearLog"}}), ok);
  // The test paste waits its delay on the test clock, moved once the delay is armed.
  auto pasting = std::async(std::launch::async, [&] { return act({{"action", "testPaste"}}); });
  ASSERT_TRUE(rig.waitUntil([](App& a) {
    return std::ranges::any_of(a.log().entries(), [](const LogEntry& entry) {
      return entry.text.starts_with("Manueller Tastatursimulations-Test gestartet");
    });
  }));
  rig.clock.advance(App::kPasteTestDelay);
  EXPECT_EQ(pasting.get(), ok);
  EXPECT_EQ(rig.pasted().size(), 1u);
  EXPECT_EQ(act({{"action", "dismissBanner"}}), ok);
  EXPECT_EQ(act({{"action", "logout"}}), ok);
  EXPECT_EQ(act({{"action", "disconnect"}}), ok);
  EXPECT_EQ(app.state().isPaired, false);
  // A malformed PIN still answers ok, because the pairing flow reports its error in the state
  // instead.
  EXPECT_EQ(act({{"action", "pair"}, {"pin", "123"}}), ok) << "the flow's error shows in the state";
  EXPECT_EQ(app.state().pairingError, "Der Kopplungs-PIN muss genau 6 Ziffern enthalten.");

  // Each malformed request is refused with the listed message before any operation runs: a
  // non-object, a missing or mistyped field, an unknown action or an unknown setting key.
  const std::pair<nlohmann::json, std::string> refused[] = {
      {nlohmann::json::array(), "Ungültige Anfrage: erwartet wird ein Objekt mit \"action\"."},
      {{{"pin", "123456"}}, "Ungültige Anfrage: Feld \"action\" fehlt oder ist kein Text."},
      {{{"action", "fliegen"}}, "Unbekannte Aktion: fliegen"},
      {{{"action", "pair"}}, "Ungültige Anfrage: Feld \"pin\" fehlt oder ist kein Text."},
      {{{"action", "pair"}, {"pin", 123456}}, "Ungültige Anfrage: Feld \"pin\" fehlt oder ist kein Text."},
      {{{"action", "login"}, {"email", "a@b.de"}}, "Ungültige Anfrage: Feld \"password\" fehlt oder ist kein Text."},
      {{{"action", "setSetting"}, {"key", "pvs_practiceId"}, {"value", "x"}}, "Unbekannte Einstellung: pvs_practiceId"},
      {{{"action", "setSetting"}, {"key", "gdtInDir"}}, "Ungültige Anfrage: Feld \"value\" fehlt oder ist kein Text."},
      {{{"action", "saveConfig"}, {"settings", "x"}}, "Ungültige Anfrage: \"settings\" ist kein Objekt."},
      {{{"action", "showEmailLogin"}, {"value", "ja"}}, "Ungültige Anfrage: Feld \"value\" fehlt oder ist kein Wahrheitswert."},
  };
  for (const auto& [action, error] : refused) EXPECT_EQ(act(action), (nlohmann::json{{"ok", false}, {"error", error}})) << action;
}

// A sign-in asked for while one runs is refused as busy rather than answered as if it had run; a
// sign-in that could not be kept is a success whose caveat reaches the log and the answer.
TEST(AppController, ASecondSignInWhileOneRunsIsBusyAndACaveatIsLoggedAndAnswered) {
  AppRig rig;
  rig.auth.passwords["praxis@example.org"] = "geheim-123";
  // A 500 ms sign-in keeps the first request loading while the second one is made.
  rig.auth.signInTime = 500ms;
  // notKept stands for a sign-in that succeeded but could not be kept. Its text comes back as the
  // answer's "warning" and as a warning log entry.
  rig.auth.notKept = "Die Anmeldung gilt nur bis zum Beenden der Bridge: Der Schlüsselbund ist gesperrt.";
  App& app = rig.start();
  auto act = [&](const nlohmann::json& action) {
    return nlohmann::json(rig.runtime.run_blocking(performAction(app, action)));
  };
  const nlohmann::json login = {{"action", "login"}, {"email", "praxis@example.org"}, {"password", "geheim-123"}};

  auto first = std::async(std::launch::async, [&] { return act(login); });
  ASSERT_TRUE(rig.waitUntil([](App& a) { return a.state().loginLoading; }));
  EXPECT_EQ(act(login), (nlohmann::json{{"ok", false}, {"error", "Eine Anmeldung läuft bereits."}}));
  EXPECT_EQ(first.get(), (nlohmann::json{{"ok", true},
                                         {"warning",
                                          "Die Anmeldung gilt nur bis zum Beenden der Bridge: Der Schlüsselbund ist "
                                          "gesperrt."}}));
  std::optional<LogLevel> caveat = rig.onCore([&]() -> std::optional<LogLevel> {
    for (const LogEntry& e : app.log().entries())
      if (e.text.rfind("Die Anmeldung gilt nur bis zum Beenden der Bridge", 0) == 0) return e.type;
    return std::nullopt;
  });
  EXPECT_EQ(caveat, LogLevel::warning) << "the caveat is not in the activity log";

  // Without a caveat the answer stays the plain one.
  rig.auth.notKept.reset();
  rig.auth.signInTime = 0ms;
  EXPECT_EQ(act(login), (nlohmann::json{{"ok", true}}));
}

// The host's side of the switch, in memory; a refusal stands for a write the host could not make.
class MemoryLaunchAtLogin final : public LaunchAtLogin {
 public:
  // enabled() reports on. When refusal is set, setEnabled returns it and leaves on unchanged, and
  // calls records every value asked for, refused or not.
  bool on = true;
  std::optional<std::string> refusal;
  std::vector<bool> calls;
  bool enabled() const override { return on; }
  std::optional<std::string> setEnabled(bool value) override {
    calls.push_back(value);
    if (refusal) return refusal;
    on = value;
    return std::nullopt;
  }
};

// The switch shows what the host reports after each change. A refused change keeps the old value
// and logs an error, while the action itself still answers ok.
TEST(AppController, LaunchAtLoginSwitchFollowsTheHostAndLogsAChangeItCouldNotMake) {
  AppRig rig;
  MemoryLaunchAtLogin autostart;
  rig.launchAtLogin = &autostart;
  App& app = rig.start();
  auto act = [&](const nlohmann::json& action) { return nlohmann::json(rig.runtime.run_blocking(performAction(app, action))); };
  EXPECT_EQ(rig.state()["launchAtLogin"], true) << "read from the host at start";
  EXPECT_EQ(act({{"action", "status"}})["launchAtLogin"], true);

  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", false}}), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(rig.state()["launchAtLogin"], false);
  EXPECT_EQ(rig.logTexts().back(), "Die Bridge startet nicht mehr bei der Anmeldung.");

  autostart.refusal = "Permission denied (os error 13) (/home/praxis/.config/autostart)";
  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", true}}), (nlohmann::json{{"ok", true}}))
      << "the flow's failure shows in the state and the log";
  EXPECT_EQ(rig.state()["launchAtLogin"], false) << "still what the desktop will do";
  EXPECT_EQ(rig.logTexts().back(),
            "\"Beim Anmelden starten\" konnte nicht eingeschaltet werden: Permission denied (os error 13) "
            "(/home/praxis/.config/autostart)");
  EXPECT_EQ(app.log().entries().front().type, LogLevel::error);

  // Someone else changed the entry meanwhile: the next change shows what the host then reports.
  autostart.refusal.reset();
  autostart.on = true;
  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", true}}), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(rig.state()["launchAtLogin"], true);
  // The accepted false, the refused true and the accepted true; the non-boolean request below
  // never reaches the host.
  EXPECT_EQ(autostart.calls, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", "aus"}}),
            (nlohmann::json{{"ok", false}, {"error", "Ungültige Anfrage: Feld \"value\" fehlt oder ist kein Wahrheitswert."}}));
  EXPECT_EQ(autostart.calls.size(), 3u);
}

// Without a LaunchAtLogin object the key is left out of both documents, and the action is refused.
TEST(AppController, WithoutALaunchAtLoginSwitchTheFieldIsAbsentAndTheActionRefused) {
  AppRig rig;
  App& app = rig.start();
  EXPECT_FALSE(rig.state().contains("launchAtLogin"));
  EXPECT_FALSE(nlohmann::json(app.statusDocument()).contains("launchAtLogin"));
  EXPECT_EQ(nlohmann::json(rig.runtime.run_blocking(performAction(app, {{"action", "setLaunchAtLogin"}, {"value", true}}))),
            (nlohmann::json{{"ok", false}, {"error", "\"Beim Anmelden starten\" gibt es für diese Bridge nicht."}}));
}

}  // namespace
}  // namespace vx::core
