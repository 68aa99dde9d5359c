/*
 * Implements the App controller. At construction it loads the stored identity and settings; after
 * that it runs each operator flow on the core thread and writes the results into state_ and the
 * activity log. Changes leave by two paths: changed() hands the settled inputs to the loop
 * supervisor and then publishes, while publish() alone folds a state-document push into one posted
 * task. Typed directory and id fields pass through settle timers, so the loops see a value only
 * after it rests or the form is saved; settled_ holds those effective values. The PIN and password
 * are wiped with wipeSecret once read.
 */
#include "core/app/app_controller.h"

#include <asio/post.hpp>

#include "core/app/exported_codes_store.h"
#include "core/app/installation_id.h"
#include "core/crypto/secret_memory.h"
#include "core/runtime/clock_timer.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/diagnostics.h"

namespace vx::core {

namespace {

// These are the store keys of the pairing identity. The constructor reads them, storeIdentity
// writes them and handleDisconnect removes them.
constexpr const char* kPracticeIdKey = "pvs_practiceId";
constexpr const char* kUserIdKey = "pvs_userId";

constexpr const char* kLoginFailedText = "Login fehlgeschlagen";

std::string messageOr(const std::exception& e, const char* fallback) {
  // An exception with an empty what() falls back to the given text, so no blank error reaches the
  // state.
  return *e.what() ? std::string(e.what()) : std::string(fallback);
}

// Both directories, one after the other; the host command takes a path whose last segment ends
// in ".gdt" as that file's directory. Failures are not the operator's concern here: the watcher
// and the export report a directory they cannot use.
asio::awaitable<void> ensureDirectories(HostFiles& files, std::string inDir, std::string outDir) {
  co_await files.ensure_directory(std::move(inDir));
  co_await files.ensure_directory(std::move(outDir));
}

}  // namespace

// Each settle timer calls settle for its own field. importFile_ is taken from loops before loops_
// is built from std::move(loops), which the members' declaration order guarantees.
App::App(asio::any_io_executor core, AppServices services, WorkstationProfile workstation, LoopUnits loops)
    : core_(core),
      services_(services),
      workstation_(std::move(workstation)),
      log_(services.clock),
      inDirTimer_(services.clock, core, kSettleDuration, [this] { settle(SettingKey::gdtInDir); }),
      outDirTimer_(services.clock, core, kSettleDuration, [this] { settle(SettingKey::gdtOutDir); }),
      senderTimer_(services.clock, core, kSettleDuration, [this] { settle(SettingKey::senderId); }),
      receiverTimer_(services.clock, core, kSettleDuration, [this] { settle(SettingKey::receiverId); }),
      importFile_(loops.importFile),
      callbacks_{
          .addLog = [this](std::string text, LogLevel level) { addLog(std::move(text), level); },
          .onStaleSession =
              [this](std::string message) {
                state_.staleBannerMessage = std::move(message);
                publish();
              },
          .onUpdateLatestText =
              [this](std::string text) {
                state_.latestTreatmentText = std::move(text);
                publish();
              },
          .onExportedCodes =
              [this](std::vector<std::string> codes) {
                // The codes are stored before the move into state, because the move empties the
                // vector.
                storeLastExportedCodes(services_.store, codes);
                state_.lastExportedAbbreviations = std::move(codes);
                publish();
              },
          .onLiveQueryProblem =
              [this](std::optional<std::string> problem) {
                // Reporting the same problem again does not publish.
                if (state_.liveQueryProblem == problem) return;
                state_.liveQueryProblem = std::move(problem);
                publish();
              },
          .onWatching =
              [this] {
                state_.isWatching = true;
                publish();
              },
          .onImportCompleted =
              [this] {
                ++state_.importsSinceStart;
                publish();
              },
          .onExportCompleted =
              [this] {
                ++state_.exportsSinceStart;
                publish();
              },
      },
      loops_(std::move(loops), callbacks_) {
  StorageLike& store = services_.store;
  state_.practiceId = store.getItem(kPracticeIdKey).value_or("");
  state_.userId = store.getItem(kUserIdKey).value_or("");
  // An empty stored practice id reads as unpaired. settled_ starts equal to the loaded settings,
  // so start() acts on the stored directories without waiting for a settle timer.
  state_.isPaired = !state_.practiceId.empty();
  state_.deviceId = loadInstallationId(store);
  state_.settings = loadSettings(store, defaultSettings(workstation_));
  state_.lastExportedAbbreviations = loadLastExportedCodes(store);
  settled_ = state_.settings;
  if (services_.launchAtLogin) state_.launchAtLogin = services_.launchAtLogin->enabled();
}

App::~App() = default;

void App::start() {
  // The auth report clears authLoading and logs the user. start() ends with changed() so the loops
  // follow the loaded state even before the first report arrives.
  userSubscription_ =
      services_.auth.observeUser([this](const std::optional<CloudUser>& user) { onUserReported(user); });
  hotkeySubscription_ = services_.host.paste.on_trigger_paste_shortcut([this] {
    addLog("Globaler Hotkey (Strg+Alt+V / Cmd+Alt+V) erkannt! Tastatursimulation ausgefuehrt.", LogLevel::success);
  });
  if (!workstation_.keyboardNotice.empty()) {
    state_.keyboardNotice = workstation_.keyboardNotice;
    addLog(workstation_.keyboardNotice, LogLevel::warning);
  }
  assureDirectories();
  changed();
}

void App::onUserReported(const std::optional<CloudUser>& user) {
  state_.user = user;
  state_.authLoading = false;
  if (user)
    addLog("Erfolgreich eingeloggt als: " + user->email.value_or(user->uid));
  else
    addLog("Velantrix Bridge bereit (Kopplungs-Status aktiv & Tastatursimulation bereit).");
  changed();
}

// ---- pairing

asio::awaitable<FlowCall> App::handlePair(std::string pin) {
  if (state_.pairingLoading) {
    // A second call wipes its own PIN and returns busy without touching the state of the pairing
    // that runs.
    wipeSecret(pin.data(), pin.size());
    co_return FlowCall{true, {}};
  }
  state_.pairingError.clear();
  state_.pairingLoading = true;
  // Publishing before the first await lets the screen show the loading state while the request is
  // under way.
  publish();
  const std::string clean = cleanPin(pin);
  wipeSecret(pin.data(), pin.size());
  // The cleaned PIN must be six characters long; anything else stops with the format text before
  // any request is sent.
  if (clean.size() != 6) {
    state_.pairingError = kPinFormatText;
    state_.pairingLoading = false;
    publish();
    co_return FlowCall{};
  }
  try {
    addLog("Kopplungsanfrage mit PIN " + maskedPin(clean) + " an Server gesendet...");
    PvsRequestOptions request;
    request.method = "POST";
    request.body = pairRequestBody(clean, workstation_.kind);
    PvsApiResponse response = co_await services_.api.callPvsApi(kPairEndpoint, std::move(request));
    // A refusal from the server is shown and logged. An answer that is neither a refusal nor a
    // grant is shown as incomplete but not logged.
    if (auto refusal = pairingRefusal(response)) {
      state_.pairingError = *refusal;
      addLog("Kopplungsfehler: " + *refusal, LogLevel::error);
    } else if (auto grant = pairingGrant(response.data)) {
      co_await completePairing(std::move(*grant));
    } else {
      state_.pairingError = kIncompleteAnswerText;
    }
  } catch (const std::exception& e) {
    // Anything thrown inside completePairing also lands here, so a failed key store or identity
    // write shows as the pairing error.
    state_.pairingError = messageOr(e, kPairingConnectionText);
  }
  state_.pairingLoading = false;
  // changed() rather than publish(), because isPaired and the identity decide which loops run.
  changed();
  co_return FlowCall{};
}

asio::awaitable<void> App::completePairing(PairingGrant grant) {
  // The key goes to the credential store before anything of the pairing is stored: a pairing
  // whose key could not be kept fails as a whole (the store's message is shown) instead of
  // leaving a paired bridge for which another key would be generated later.
  if (grant.practiceKey) {
    co_await services_.practiceKeys.storePracticeKey(grant.userId, *grant.practiceKey);
    wipeSecret(grant.practiceKey->data(), grant.practiceKey->size());
    addLog("E2EE-Praxisschlüssel erfolgreich synchronisiert.");
  }
  // storeIdentity rethrows after its rollback, so state_ is updated only when both keys were
  // written.
  storeIdentity(grant.practiceId, grant.userId);
  state_.practiceId = grant.practiceId;
  state_.userId = grant.userId;
  // A failed custom-token sign-in is only a warning: the pairing still completes, and the user can
  // sign in later.
  if (grant.customToken) {
    std::string failure;
    std::string caveat;  // signed in, but only until the bridge ends
    try {
      SignInResult signedIn = co_await services_.auth.signInWithCustomToken(std::move(*grant.customToken));
      if (!signedIn.ok())
        failure = signedIn.error();
      else
        caveat = signedIn.value();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure.empty())
      addLog("Firebase Authentifizierung via Custom Token erfolgreich.");
    else
      addLog("Authentifizierungs-Hinweis: " + failure, LogLevel::warning);
    if (!caveat.empty()) addLog(caveat, LogLevel::warning);
  }
  state_.isPaired = true;
  addLog("Kopplung erfolgreich abgeschlossen! Praxis: " + state_.practiceId, LogLevel::success);
}

void App::storeIdentity(const std::string& practiceId, const std::string& userId) {
  try {
    services_.store.setItem(kPracticeIdKey, practiceId);
    services_.store.setItem(kUserIdKey, userId);
  } catch (const StorageError&) {
    // Half an identity would come back at the next start as a paired bridge without a user.
    try {
      services_.store.removeItem(kPracticeIdKey);
      services_.store.removeItem(kUserIdKey);
    } catch (const StorageError& e) {
      diagnostic(std::string("pairing identity not rolled back: ") + e.what());
    }
    // The rethrow makes completePairing fail and reach handlePair's catch.
    throw;
  }
}

// ---- sign-in, sign-out, unpairing

asio::awaitable<FlowCall> App::handleLogin(std::string email, std::string password) {
  if (state_.loginLoading) {
    // A busy call still wipes the password it was handed.
    wipeSecret(password.data(), password.size());
    co_return FlowCall{true, {}};
  }
  state_.loginError.clear();
  state_.loginLoading = true;
  publish();
  std::string failure;
  FlowCall call;
  try {
    // The password is not moved, so this frame still holds it for the wipe below.
    SignInResult signedIn = co_await services_.auth.signInWithEmailAndPassword(std::move(email), password);
    if (!signedIn.ok())
      failure = signedIn.error().empty() ? kLoginFailedText : signedIn.error();
    else
      call.warning = signedIn.value();  // signed in, but the sign-in could not be kept
  } catch (const std::exception& e) {
    failure = messageOr(e, kLoginFailedText);
  }
  wipeSecret(password.data(), password.size());
  // Publish only: the user change that the loops follow arrives through onUserReported, which
  // calls changed().
  if (!call.warning.empty()) addLog(call.warning, LogLevel::warning);
  state_.loginError = std::move(failure);
  state_.loginLoading = false;
  publish();
  co_return call;
}

asio::awaitable<void> App::handleLogout() {
  std::string failure;
  try {
    // The signed-out user reaches the state through the auth subscription, not here.
    Result<void> signedOut = co_await services_.auth.signOut();
    if (!signedOut.ok()) failure = signedOut.error();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) addLog("Fehler beim Logout: " + failure, LogLevel::error);
}

void App::handleDisconnect() {
  // The state is cleared and the loops are reconciled before the store is touched, so a storage
  // failure still leaves this run unpaired.
  state_.isPaired = false;
  state_.practiceId.clear();
  state_.userId.clear();
  changed();
  try {
    services_.store.removeItem(kPracticeIdKey);
    services_.store.removeItem(kUserIdKey);
  } catch (const StorageError& e) {
    // Otherwise the bridge would come back paired at the next start without a word.
    addLog(e.what(), LogLevel::error);
  }
  addLog("Kopplung aufgehoben.", LogLevel::warning);
}

// ---- configuration

bool App::writeSetting(SettingKey key) {
  try {
    // A storage failure is logged and reported as false, and the caller then skips the saved
    // indicator.
    services_.store.setItem(settingStoreKey(key), state_.settings[key]);
    return true;
  } catch (const StorageError& e) {
    addLog(e.what(), LogLevel::error);
    return false;
  }
}

void App::setSetting(SettingKey key, std::string value) {
  state_.settings[key] = std::move(value);
  if (writeSetting(key)) showSavedIndicator();
  // A field with a timer restarts it and only publishes. For example, edits of gdtInDir at 0, 0.4
  // and 0.9 s take effect at about 1.9 s. The encoding has no timer, so it settles at once and
  // changed() reconciles the loops.
  if (SettleTimer* timer = settleTimerFor(key)) {
    timer->touch();
    publish();
  } else {
    settled_[key] = state_.settings[key];
    changed();
  }
}

void App::saveConfig(std::optional<BridgeSettings> settings) {
  if (settings) state_.settings = std::move(*settings);
  bool written = true;
  for (SettingKey key : kAllSettingKeys) {
    // Writing stops at the first failure, so later keys are not written; the new values still take
    // effect in memory.
    if (!writeSetting(key)) {
      written = false;
      break;
    }
  }
  if (written) showSavedIndicator();
  // Everything settles now, so no pending timer may fire later and settle a field a second time.
  for (SettleTimer* timer : {&inDirTimer_, &outDirTimer_, &senderTimer_, &receiverTimer_}) timer->cancel();
  // The comparison must come before settled_ is overwritten, or the directories would never count
  // as changed.
  bool directoriesChanged =
      settled_.gdtInDir != state_.settings.gdtInDir || settled_.gdtOutDir != state_.settings.gdtOutDir;
  settled_ = state_.settings;
  if (directoriesChanged) assureDirectories();
  changed();
  if (written) addLog("Konfiguration erfolgreich gespeichert.", LogLevel::success);
}

void App::showSavedIndicator() {
  // Every save has its own timer and none is restarted: after quick saves the indicator goes
  // off 2000 ms after the first of them.
  state_.configSaved = true;
  // Iterators of a std::list survive other insertions and erasures, so each handler can erase
  // exactly its own timer.
  auto timer = indicatorTimers_.emplace(indicatorTimers_.end(), services_.clock, core_);
  timer->expires_after(kSavedIndicatorDuration);
  timer->async_wait([this, timer](const std::error_code& error) {
    if (error) return;  // destroyed with the controller
    indicatorTimers_.erase(timer);
    state_.configSaved = false;
    publish();
  });
}

SettleTimer* App::settleTimerFor(SettingKey key) {
  switch (key) {
    case SettingKey::gdtInDir:
      return &inDirTimer_;
    case SettingKey::gdtOutDir:
      return &outDirTimer_;
    case SettingKey::senderId:
      return &senderTimer_;
    case SettingKey::receiverId:
      return &receiverTimer_;
    // The encoding has no settle timer. The final return covers values outside the enumerators.
    case SettingKey::gdtEncoding:
      return nullptr;
  }
  return nullptr;
}

void App::settle(SettingKey key) {
  bool directory = key == SettingKey::gdtInDir || key == SettingKey::gdtOutDir;
  // The directories are assured again only when the settled value really differs, not on every
  // timer expiry.
  bool changedValue = settled_[key] != state_.settings[key];
  settled_[key] = state_.settings[key];
  if (directory && changedValue) assureDirectories();
  changed();
}

void App::assureDirectories() {
  // The coroutine gets copies of the settled paths and runs detached on the core executor.
  spawn_on(core_, ensureDirectories(services_.host.files, settled_.gdtInDir, settled_.gdtOutDir),
           "directory assurance");
}

// ---- screens

void App::setShowEmailLogin(bool value) {
  state_.showEmailLogin = value;
  publish();
}

bool App::setLaunchAtLogin(bool value) {
  // Without the service nothing is logged or published, and the caller refuses the request.
  if (!services_.launchAtLogin) return false;
  if (auto error = services_.launchAtLogin->setEnabled(value))
    addLog(std::string("\"Beim Anmelden starten\" konnte nicht ") + (value ? "eingeschaltet" : "ausgeschaltet") +
               " werden: " + *error,
           LogLevel::error);
  else
    addLog(value ? "Die Bridge startet bei der Anmeldung." : "Die Bridge startet nicht mehr bei der Anmeldung.",
           LogLevel::success);
  // What the desktop will do now, whatever the outcome.
  state_.launchAtLogin = services_.launchAtLogin->enabled();
  publish();
  return true;
}

void App::dismissBanner() {
  state_.staleBannerMessage.reset();
  publish();
}

void App::clearLog() {
  // Only the screens show the log, so publishing is enough and the loops are left alone.
  log_.clear();
  publish();
}

asio::awaitable<void> App::handleTestPaste() {
  addLog("Manueller Tastatursimulations-Test gestartet (300ms Verzoegerung)...");
  co_await sleep_for(services_.clock, kPasteTestDelay);
  // The paste text is read after the delay, so a text that changed during the wait is the one
  // pasted.
  auto pasted = co_await services_.host.paste.simulate_paste(state_.latestTreatmentText);
  if (pasted.ok())
    addLog("Tastatursimulation erfolgreich ausgefuehrt!", LogLevel::success);
  else
    addLog("Tastatursimulation Fehler: " + pasted.error(), LogLevel::error);
}

LogEntry App::addLog(std::string text, LogLevel level) {
  // The entry is copied out of the log. Log observers hear of it at once, while the state document
  // follows through the folded publish.
  LogEntry entry = log_.add(std::move(text), level);
  logObservers_.notify(entry);
  publish();
  return entry;
}

// ---- import on request

asio::awaitable<App::FileImportReport> App::importFile(std::string path) {
  FileImportReport report;
  // Checks run in this order: pairing, then the import unit, then the path. An unpaired bridge
  // with a relative path is therefore refused for the pairing.
  if (!state_.isPaired || state_.userId.empty()) {
    report.refusal = "Die Bridge ist nicht gekoppelt. Ein Import ist erst nach der Kopplung mit der Praxis möglich.";
    co_return report;
  }
  if (!importFile_) {
    report.refusal = "Diese Bridge importiert keine GDT-Dateien.";
    co_return report;
  }
  // Only a path starting with '/' and free of NUL bytes passes. For example, "inbox/a.gdt" is
  // refused.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    report.refusal = "Der Pfad der GDT-Datei muss absolut sein: " + path;
    co_return report;
  }
  // The lines go to the activity log as every import's do, and into the report for the caller.
  auto lines = std::make_shared<std::vector<LogEntry>>();
  // Only addLog is replaced; the other callbacks still report to the controller. The shared_ptr
  // keeps the list alive for any copy of the callback.
  LoopCallbacks callbacks = callbacks_;
  callbacks.addLog = [this, lines](std::string text, LogLevel level) {
    lines->push_back(addLog(std::move(text), level));
  };
  report.result = co_await importFile_(loopInputs(), callbacks, std::move(path));
  report.log = std::move(*lines);
  co_return report;
}

// ---- state

nlohmann::ordered_json App::stateDocument() const { return core::stateDocument(state_, log_.toJson()); }

nlohmann::ordered_json App::statusDocument() const { return core::statusDocument(state_); }

LoopInputs App::loopInputs() const {
  // The loops get the live pairing and user but the settled directory, encoding and id values.
  return LoopInputs{state_.isPaired,   state_.practiceId,  state_.userId,      state_.user,
                    state_.deviceId,   settled_.gdtInDir,  settled_.gdtOutDir, settled_.gdtEncoding,
                    settled_.senderId, settled_.receiverId};
}

Subscription App::subscribeState(StateObserver observer) { return stateObservers_.subscribe(std::move(observer)); }

Subscription App::subscribeLog(LogObserver observer) { return logObservers_.subscribe(std::move(observer)); }

void App::changed() {
  // The loops are reconciled before publishing, so the published document follows the applied
  // inputs.
  loops_.apply(loopInputs());
  publish();
}

void App::publish() {
  // Calls in one burst fold into one post. For example, three publish() calls inside one handler
  // produce one document.
  if (publishQueued_) return;
  publishQueued_ = true;
  asio::post(core_, [this, alive = std::weak_ptr<bool>(alive_)] {
    // alive_ is destroyed with the controller, so a task that runs afterwards sees an expired
    // pointer and does not touch this.
    if (alive.expired()) return;
    publishQueued_ = false;
    if (!stateObservers_.empty()) stateObservers_.notify(stateDocument());
  });
}

}  // namespace vx::core
