/*
 * Builds the controller's three loop units (inbound watcher, session feed and heartbeat) from one
 * set of shared services. Each unit turns the supervisor's LoopInputs and LoopCallbacks into the
 * options its own loop expects. Every logger handed to a loop is wrapped so that certain success
 * lines also raise the import or export counters. makeBridgeLoops also exposes the watcher's
 * single-file import through a function that holds a raw pointer to the watcher unit, so that
 * function is usable only while the unit lives.
 */
#include "core/app/bridge_loops.h"

#include <string_view>

#include "core/sync/heartbeat_loop.h"
#include "core/sync/inbound_watcher_loop.h"
#include "core/sync/session_export_state.h"
#include "core/sync/session_feed.h"

namespace vx::core {

namespace {

// The pipelines report their outcome to the operator's log only; the controller's counts of
// imports and exports since start follow the lines that close a successful run.
constexpr std::string_view kImportDoneStart = "Patientenakte (ID: ";
// A line counts as a completed import only at success level and only when it starts with
// kImportDoneStart and ends with this text. Any change to the wording of that log message stops
// the count.
constexpr std::string_view kImportDoneEnd = ") sicher verschlüsselt an Velantrix übergeben.";
constexpr std::string_view kExportDoneEnd = " in Cloud erfolgreich synchronisiert.";

// The callbacks are captured by copy, so the returned logger keeps working after the caller's
// LoopCallbacks is gone. The line is forwarded first, then the counter callback fires, and empty
// callbacks are skipped. For example, "Session 12 in Cloud erfolgreich synchronisiert." at success
// level counts one export.
AddLog countingLog(const LoopCallbacks& callbacks) {
  return [callbacks](std::string text, LogLevel level) {
    std::string_view view = text;
    bool imported = level == LogLevel::success && view.starts_with(kImportDoneStart) && view.ends_with(kImportDoneEnd);
    bool exported = level == LogLevel::success && view.starts_with("Session ") && view.ends_with(kExportDoneEnd);
    if (callbacks.addLog) callbacks.addLog(std::move(text), level);
    if (imported && callbacks.onImportCompleted) callbacks.onImportCompleted();
    if (exported && callbacks.onExportCompleted) callbacks.onExportCompleted();
  };
}

// Captures the key store by reference, so the store must outlive every loop that holds this
// function.
std::function<asio::awaitable<std::string>(std::string)> practiceKeyOf(PracticeKeys& keys) {
  return [&keys](std::string userId) { return keys.getOrCreateLocalPracticeKey(std::move(userId)); };
}

class WatcherUnit final : public LoopUnit {
 public:
  // loop_ is given a reference to state_, which is declared earlier and so is constructed first.
  // The watching-change hook calls whichever onWatching callback the latest start stored, and does
  // nothing before the first start.
  explicit WatcherUnit(const BridgeLoopServices& s)
      : loop_(InboundWatcherServices{.core = s.core,
                                     .imports = ImportServices{s.host, s.api, s.documents, s.storage, s.clock,
                                                               s.attachments, s.maxAttachmentMb},
                                     .practiceKey = practiceKeyOf(s.keys),
                                     .sleep = {}},
              state_) {
    state_.onWatchingChanged([this] {
      if (onWatching_) onWatching_();
    });
  }
  void start(const LoopInputs& in, const LoopCallbacks& callbacks) override {
    onWatching_ = callbacks.onWatching;
    loop_.start(options(in, callbacks));
  }
  void stop() override { loop_.stop(); }
  // Builds the same options a running watcher would get, so a single file is imported with the
  // caller's current inputs and its success line also counts as an import.
  asio::awaitable<GdtImportResult> importFile(LoopInputs in, LoopCallbacks callbacks, std::string path) {
    co_return co_await loop_.importFile(options(in, callbacks), std::move(path));
  }

 private:
  // countingLog is made here, so each start and each single-file import gets a logger bound to the
  // callbacks passed with it.
  static UseGdtWatcherOptions options(const LoopInputs& in, const LoopCallbacks& callbacks) {
    return UseGdtWatcherOptions{in.isPaired, in.practiceId, in.userId,       in.user,
                                in.gdtInDir, in.gdtEncoding, in.receiverId, countingLog(callbacks)};
  }

  InboundWatcherState state_;
  std::function<void()> onWatching_;
  InboundWatcherLoop loop_;
};

class FeedUnit final : public LoopUnit {
 public:
  // The document store is passed only when authentication is configured; otherwise the feed
  // receives a null pointer instead.
  explicit FeedUnit(const BridgeLoopServices& s)
      : exports_(&s.settings, s.clock),
        feed_(s.core, SessionFeedServices{s.host, s.api, s.auth.configured() ? &s.documents : nullptr,
                                          practiceKeyOf(s.keys), exports_, s.clock}) {}
  void start(const LoopInputs& in, const LoopCallbacks& callbacks) override {
    SessionFeedOptions options;
    options.isPaired = in.isPaired;
    options.practiceId = in.practiceId;
    options.userId = in.userId;
    options.user = in.user;
    options.senderId = in.senderId;
    options.receiverId = in.receiverId;
    options.gdtOutDir = in.gdtOutDir;
    options.gdtEncoding = in.gdtEncoding;
    options.addLog = countingLog(callbacks);
    // Each callback is copied into a wrapper that checks it for emptiness at call time, so the
    // feed can call these unconditionally.
    options.onStaleSession = [cb = callbacks.onStaleSession](const std::string& message) {
      if (cb) cb(message);
    };
    options.onUpdateLatestText = [cb = callbacks.onUpdateLatestText](const std::string& text) {
      if (cb) cb(text);
    };
    options.onExportedCodes = [cb = callbacks.onExportedCodes](const std::vector<std::string>& codes) {
      if (cb) cb(codes);
    };
    options.onLiveQueryProblem = [cb = callbacks.onLiveQueryProblem](const std::optional<std::string>& problem) {
      if (cb) cb(problem);
    };
    feed_.start(std::move(options));
  }
  void stop() override { feed_.stop(); }

 private:
  SessionExportState exports_;  // before the feed: its exports use it to their end
  SessionFeed feed_;
};

class HeartbeatUnit final : public LoopUnit {
 public:
  explicit HeartbeatUnit(const BridgeLoopServices& s)
      : loop_(s.core, HeartbeatServices{s.api, s.auth.configured() ? &s.documents : nullptr, s.clock}) {}
  void start(const LoopInputs& in, const LoopCallbacks&) override {
    loop_.start(HeartbeatOptions{in.isPaired, in.practiceId, in.deviceId, in.user});
  }
  void stop() override { loop_.stop(); }

 private:
  HeartbeatLoop loop_;
};

}  // namespace

LoopUnits makeBridgeLoops(const BridgeLoopServices& services) {
  LoopUnits units;
  auto watcher = std::make_unique<WatcherUnit>(services);
  // The pointer is taken before the unit is moved into units.watcher. Moving the unique_ptr does
  // not move the object, so the pointer stays valid for as long as that unit lives.
  units.importFile = [unit = watcher.get()](const LoopInputs& inputs, const LoopCallbacks& callbacks, std::string path) {
    return unit->importFile(inputs, callbacks, std::move(path));
  };
  units.watcher = std::move(watcher);
  units.sessionFeed = std::make_unique<FeedUnit>(services);
  units.heartbeat = std::make_unique<HeartbeatUnit>(services);
  return units;
}

}  // namespace vx::core
