#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/activity_log.h"
#include "core/app/app_state.h"
#include "core/app/bridge_settings.h"
#include "core/app/launch_at_login.h"
#include "core/app/loop_supervisor.h"
#include "core/app/observer_list.h"
#include "core/app/pairing_rules.h"
#include "core/app/settle_timer.h"
#include "core/app/storage_like.h"
#include "core/app/workstation.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/pvs_api.h"
#include "core/crypto/practice_key.h"
#include "core/ports/ports.h"
#include "core/runtime/clock.h"
#include "core/runtime/clock_timer.h"

namespace vx::core {

// What a call of a flow that runs one at a time (pairing, sign-in) did.
struct FlowCall {
  bool busy = false;    // one was under way already: this call did nothing
  std::string warning;  // a success with a caveat for the operator (also logged as a warning)
};

inline constexpr const char* kPairingBusyText = "Eine Kopplung läuft bereits.";
inline constexpr const char* kLoginBusyText = "Eine Anmeldung läuft bereits.";

// What the controller works with. Each must outlive it.
struct AppServices {
  StorageLike& store;          // the persistent key-value store (settings, pairing identity)
  PracticeKeys& practiceKeys;  // the credential store's practice keys
  AuthService& auth;           // sign-in of the hosted services
  PvsApiClient& api;           // the practice backend
  Ports host;                  // ensure_directory, simulate_paste, the paste hotkey
  const Clock& clock;
  // The window's start at login; none where this bridge cannot offer it (the switch is hidden).
  LaunchAtLogin* launchAtLogin = nullptr;
};

// The application controller: the bridge's state, the pairing, sign-in, sign-out and unpairing
// flows, the settings with their saves, the banner, the last exported codes, the paste text, the
// activity log, and the loops that follow the state. The window and the headless bridge run the
// same controller; the page and the control channel call its operations and render the state
// document it publishes.
//
// Everything runs on the core thread: construct it anywhere, then call start() and every
// operation there. Destroy it on the core thread or after the core thread has ended.
class App {
 public:
  static constexpr std::chrono::milliseconds kSavedIndicatorDuration{2000};
  // Directory fields and sender/receiver ids take effect (directory assurance, loop restarts)
  // once they have not changed for this long, or when the form is saved.
  static constexpr std::chrono::milliseconds kSettleDuration{1000};
  static constexpr std::chrono::milliseconds kPasteTestDelay{300};

  using StateObserver = std::function<void(const nlohmann::ordered_json& document)>;
  using LogObserver = std::function<void(const LogEntry& entry)>;

  // Reads the stored settings, pairing identity, installation id and last exported codes.
  App(asio::any_io_executor core, AppServices services, WorkstationProfile workstation, LoopUnits loops);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Observes the signed-in user, listens for hotkey presses, makes sure both directories exist
  // and starts the loops the state calls for.
  void start();

  // --- operations of the screens (and of the control channel)
  // Pairs with the practice of a PIN as typed. A call while a pairing is under way is ignored
  // and says so (busy); the outcome of a pairing that ran is in the state.
  asio::awaitable<FlowCall> handlePair(std::string pin);
  // Signs in by e-mail and password. A call while a sign-in is under way is ignored and says so
  // (busy); a failure is in the state, a success that cannot outlast the bridge (the sign-in could
  // not be kept in the credential store) is logged and handed back as a warning.
  asio::awaitable<FlowCall> handleLogin(std::string email, std::string password);
  asio::awaitable<void> handleLogout();
  // Unpairs: the loops stop; sign-in, practice key, settings, codes and banner stay.
  void handleDisconnect();

  void setGdtInDir(std::string value) { setSetting(SettingKey::gdtInDir, std::move(value)); }
  void setGdtOutDir(std::string value) { setSetting(SettingKey::gdtOutDir, std::move(value)); }
  void setGdtEncoding(std::string value) { setSetting(SettingKey::gdtEncoding, std::move(value)); }
  void setSenderId(std::string value) { setSetting(SettingKey::senderId, std::move(value)); }
  void setReceiverId(std::string value) { setSetting(SettingKey::receiverId, std::move(value)); }
  // One edit of a field: stored at once, the indicator shown.
  void setSetting(SettingKey key, std::string value);
  // The form save: the given values (else the current ones) are stored and take effect at once.
  void saveConfig(std::optional<BridgeSettings> settings = std::nullopt);

  void setShowEmailLogin(bool value);
  // The switch "Beim Anmelden starten": false when this bridge has no such switch. A change the
  // host could not make is logged, and the state keeps showing what the desktop will do.
  bool setLaunchAtLogin(bool value);
  void dismissBanner();
  void clearLog();
  // Logs the start, waits 300 ms and pastes the paste text current then.
  asio::awaitable<void> handleTestPaste();

  // What an import on request yields: a refusal when none ran (not paired, no watcher in this
  // bridge, a path that is not absolute), else the import's result and the log lines it wrote.
  struct FileImportReport {
    std::optional<std::string> refusal;
    GdtImportResult result;
    std::vector<LogEntry> log;
  };
  // Imports one file with the pairing and the settled settings (the command line's `import`),
  // through the watcher's per-path state, so a file the watcher imports at the same moment is not
  // imported twice. Works whether or not start() was called; without it no user is signed in.
  asio::awaitable<FileImportReport> importFile(std::string path);

  // --- reporting
  // Adds an entry to the activity log, tells the observers and yields the entry.
  LogEntry addLog(std::string text, LogLevel level = LogLevel::info);
  // The callbacks the loops report through (bound to this controller).
  const LoopCallbacks& loopCallbacks() const { return callbacks_; }

  // --- state
  const AppState& state() const { return state_; }
  const ActivityLog& log() const { return log_; }
  nlohmann::ordered_json stateDocument() const;
  nlohmann::ordered_json statusDocument() const;
  // The inputs the loops follow now (settled values of the typed fields).
  LoopInputs loopInputs() const;

  // Called with the state document after every change (coalesced: once per burst of changes on
  // the core thread).
  [[nodiscard]] Subscription subscribeState(StateObserver observer);
  // Called with every new log entry, as it is added.
  [[nodiscard]] Subscription subscribeLog(LogObserver observer);

 private:
  void onUserReported(const std::optional<CloudUser>& user);
  asio::awaitable<void> completePairing(PairingGrant grant);
  void storeIdentity(const std::string& practiceId, const std::string& userId);
  bool writeSetting(SettingKey key);
  void showSavedIndicator();
  void settle(SettingKey key);
  void assureDirectories();
  SettleTimer* settleTimerFor(SettingKey key);
  // State that the loops follow changed: reconcile the loops, then publish.
  void changed();
  // State that only the screens show changed.
  void publish();

  asio::any_io_executor core_;
  AppServices services_;
  WorkstationProfile workstation_;
  AppState state_;
  // The values of the typed fields that have taken effect (what the loops and the directory
  // assurance use); the encoding takes effect at once.
  BridgeSettings settled_;
  ActivityLog log_;
  ObserverList<const nlohmann::ordered_json&> stateObservers_;
  ObserverList<const LogEntry&> logObservers_;
  bool publishQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Subscription userSubscription_;
  Subscription hotkeySubscription_;
  std::list<ClockTimer> indicatorTimers_;
  SettleTimer inDirTimer_, outDirTimer_, senderTimer_, receiverTimer_;
  decltype(LoopUnits::importFile) importFile_;  // before loops_: taken from the units they get
  LoopCallbacks callbacks_;
  LoopSupervisor loops_;  // last: stops the loops before anything they report to goes
};

}  // namespace vx::core
