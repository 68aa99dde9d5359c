#include "core/sync/inbound_watcher_loop.h"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <filesystem>
#include <map>

#include "core/crypto/credential_store.h"
#include "core/runtime/clock_timer.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/diagnostics.h"
#include "core/runtime/subscription.h"

namespace vx::core {

// The last successful import of a path: the file as it was read, and whether it was deleted.
struct LastImport {
  std::optional<FileStatus> read;
  bool deleted = false;
};

// What the loop remembers of one path while it matters: during its suppression window, while
// its import runs, and until dropped events have been answered.
struct PathTrack {
  std::uint64_t window = 0;  // which window is open, so an older timer does not close a newer one
  bool recentlySeen = false;
  bool importing = false;
  bool dropped = false;                  // an event came while the path was suppressed or being imported
  bool lookAgain = false;                // the last run did not finish the file (see importOnce)
  std::optional<LastImport> lastImport;  // when the last run succeeded
};

struct InboundWatcherState::Data {
  bool isWatching = false;
  std::function<void()> watchingObserver;
  std::uint64_t windows = 0;
  std::map<std::string, PathTrack> paths;
  // Files imported whose deletion failed, as they were read: not imported again while unchanged.
  std::map<std::string, FileStatus> undeleted;
  // How the running instance imports a path once more; empty while no instance runs.
  std::function<void(const std::string& path)> trailingRun;
  const void* trailingOwner = nullptr;
};

struct InboundWatcherLoop::Instance {
  UseGdtWatcherOptions options;
  std::string directory;
  bool stopped = false;
  Subscription listener;
  std::shared_ptr<InboundWatcherServices> services;
  std::shared_ptr<asio::thread_pool> sealing;  // lives while any import of the loop runs
  std::shared_ptr<InboundWatcherState::Data> state;

  void log(std::string text, LogLevel level) const {
    if (options.addLog) options.addLog(std::move(text), level);
  }
};

namespace {

using Instance = InboundWatcherLoop::Instance;
using StateData = InboundWatcherState::Data;

// How the host names an entry of a watched directory.
std::string watchedEntryPath(std::string directory, const std::string& name) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory + name;
}

bool endsWithGdt(std::string_view text) {
  if (text.size() < 4) return false;
  std::string_view tail = text.substr(text.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'g' && (tail[2] | 0x20) == 'd' && (tail[3] | 0x20) == 't';
}

void spawn(const asio::any_io_executor& core, asio::awaitable<void> task, const char* what) {
  asio::co_spawn(core, std::move(task), [what](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      diagnostic(std::string(what) + ": " + e.what());
    } catch (...) {
      diagnostic(std::string(what) + ": unknown exception");
    }
  });
}

void beginRun(const std::shared_ptr<Instance>& instance, const std::string& path, bool trailing);

// Whether the file now under a path is another record than the one imported last. A deleted
// file's name holding anything is new; without the read's status an undeleted file cannot be
// told apart and counts as the same.
bool isNewRecord(const LastImport& last, const FileStatus& now) { return last.read ? now != *last.read : last.deleted; }

// Imports a path once more, with the running instance's inputs when there is one (this instance
// may have been stopped, or be a request's), else with this instance's while it runs.
void runAgain(const std::shared_ptr<Instance>& instance, const std::string& path) {
  if (instance->state->trailingRun) {
    instance->state->trailingRun(path);
  } else if (!instance->stopped) {
    beginRun(instance, path, true);
  }
}

// A report of a path whose last import succeeded, inside its suppression window: held back only
// while the name holds the record that was imported (or nothing); a newer record the PVS wrote
// under the same name is imported at once.
asio::awaitable<void> importIfNewRecord(std::shared_ptr<Instance> instance, std::string path, LastImport last) {
  auto status = co_await instance->services->imports.host.files.file_status(path);
  if (status.ok() && (!status.value() || !isNewRecord(last, *status.value()))) co_return;
  // A status that cannot be had counts as new: importing again loses nothing.
  auto& state = instance->state;
  auto it = state->paths.find(path);
  if (it != state->paths.end() && it->second.importing) {
    it->second.dropped = true;
    co_return;
  }
  runAgain(instance, path);
}

// Decides what follows once a path is neither suppressed nor being imported: one more run when
// events were dropped and the last run did not finish the file; otherwise the path is forgotten.
void settle(const std::shared_ptr<StateData>& state, const std::string& path) {
  auto it = state->paths.find(path);
  if (it == state->paths.end() || it->second.recentlySeen || it->second.importing) return;
  bool again = it->second.dropped && it->second.lookAgain;
  state->paths.erase(it);
  if (again && state->trailingRun) state->trailingRun(path);
}

asio::awaitable<void> closeWindow(std::shared_ptr<StateData> state, std::string path, std::uint64_t window,
                                  const Clock& clock, std::chrono::milliseconds after) {
  co_await sleep_for(clock, after);
  auto it = state->paths.find(path);
  if (it == state->paths.end() || it->second.window != window) co_return;
  it->second.recentlySeen = false;
  settle(state, path);
}

// What one run of a path ended with: the import's result, and whether events dropped meanwhile
// call for one more look (the import did not succeed, or an undeleted file was passed over as
// unchanged and may have changed since). A file that is gone needs none.
struct RunOutcome {
  bool lookAgain = true;
  GdtImportResult result;
  bool keyringLocked = false;  // the practice key is locked away: the file stays for a later try
};

RunOutcome notImported(bool lookAgain, std::string error) {
  RunOutcome outcome{lookAgain, {}};
  outcome.result.error = std::move(error);
  return outcome;
}

// One import of `path` with the instance's inputs.
asio::awaitable<RunOutcome> importOnce(std::shared_ptr<Instance> instance, std::string path, bool trailing) {
  InboundWatcherServices& services = *instance->services;
  StateData& state = *instance->state;
  const UseGdtWatcherOptions& options = instance->options;

  // A trailing run is only for a file still there; a file imported before but not deleted is
  // imported again only once it changed.
  auto undeleted = state.undeleted.find(path);
  if (trailing || undeleted != state.undeleted.end()) {
    auto status = co_await services.imports.host.files.file_status(path);
    undeleted = state.undeleted.find(path);
    if (status.ok()) {
      if (!status.value() && trailing) co_return notImported(false, "");
      if (undeleted != state.undeleted.end()) {
        if (status.value() && *status.value() == undeleted->second)
          co_return notImported(true, kImportedButNotDeletedText);
        state.undeleted.erase(undeleted);
      }
    }
  }

  instance->log("Neue GDT-Datei erkannt: " + path, LogLevel::info);
  std::string practiceKey;
  std::optional<std::string> keyFailure;
  bool keyringLocked = false;
  try {
    practiceKey = co_await services.practiceKey(options.userId);
  } catch (const CredentialStoreLockedError& e) {
    keyFailure = e.what();
    keyringLocked = true;
  } catch (const std::exception& e) {
    keyFailure = e.what();
  }
  if (keyFailure) {
    instance->log("Fehler bei GDT-Importübertragung: " + *keyFailure, LogLevel::error);
    RunOutcome outcome = notImported(true, *keyFailure);
    outcome.keyringLocked = keyringLocked;
    co_return outcome;
  }

  ImportSettings settings{options.practiceId, options.userId, options.gdtEncoding, options.receiverId};
  GdtImportDependencies deps = wireGdtImportDependencies(services.imports, settings, std::move(practiceKey),
                                                         options.user.has_value(), options.addLog);
  if (services.sleep) deps.sleep = services.sleep;
  deps.sealingExecutor = instance->sealing->get_executor();
  GdtImportResult result = co_await processImportGdtFile(path, std::move(deps));
  if (result.success && !result.fileDeleted && !result.fileChanged && result.readStatus)
    state.undeleted[path] = *result.readStatus;
  bool failed = !result.success;
  co_return RunOutcome{failed, std::move(result)};
}

// The keyring held the practice key locked away: the file stays, and while this instance watches
// its import is tried again after a pause (each try brings the keyring's own unlock prompt on a
// desktop), unless a run of the path is under way by then.
asio::awaitable<void> retryOnceUnlocked(std::shared_ptr<Instance> instance, std::string path) {
  co_await sleep_for(instance->services->imports.clock, instance->services->lockedKeyringRetry);
  StateData& state = *instance->state;
  if (instance->stopped || state.trailingOwner != instance.get()) co_return;
  if (auto it = state.paths.find(path); it != state.paths.end()) {
    // Answered like an event that came meanwhile: by the run under way, or after the window.
    it->second.dropped = true;
    co_return;
  }
  beginRun(instance, path, true);
}

// A run of a path whose track is open (see openTrack): the import, then the track settles. A
// newer record found under the name at the deletion is imported at once, in the same run (while
// the instance runs; else the next instance's start-up scan or the report of its return gets it).
// Events dropped during a successful run are answered at once when the name holds a newer record.
asio::awaitable<GdtImportResult> runImport(std::shared_ptr<Instance> instance, std::string path, bool trailing) {
  RunOutcome outcome;
  for (bool again = false;; again = trailing = true) {
    RunOutcome run;
    try {
      run = co_await importOnce(instance, path, trailing);
    } catch (const std::exception& e) {
      diagnostic(std::string("inbound import: ") + e.what());
      run = notImported(true, e.what());
    }
    // The newer record went away before it was read: the run before stands.
    if (again && !run.lookAgain && !run.result.success) break;
    outcome = std::move(run);
    if (!outcome.result.fileChanged || instance->stopped) break;
  }
  auto& state = instance->state;
  std::optional<LastImport> recheck;
  auto it = state->paths.find(path);
  if (it != state->paths.end()) {
    PathTrack& track = it->second;
    track.importing = false;
    track.lookAgain = outcome.lookAgain;
    if (outcome.result.success) {
      track.lastImport = LastImport{outcome.result.readStatus, outcome.result.fileDeleted};
      if (track.dropped) recheck = track.lastImport;
      track.dropped = false;
    } else {
      track.lastImport.reset();
    }
    settle(state, path);
  }
  if (outcome.keyringLocked)
    spawn(instance->services->core, retryOnceUnlocked(instance, path), "inbound retry after a locked keyring");
  if (recheck) spawn(instance->services->core, importIfNewRecord(instance, path, *recheck), "inbound import check");
  co_return std::move(outcome.result);
}

asio::awaitable<void> runInBackground(std::shared_ptr<Instance> instance, std::string path, bool trailing) {
  co_await runImport(std::move(instance), std::move(path), trailing);
}

// Marks a path as being imported and opens its suppression window.
void openTrack(const std::shared_ptr<Instance>& instance, const std::string& path) {
  auto& state = instance->state;
  PathTrack& track = state->paths[path];
  track.recentlySeen = true;
  track.window = ++state->windows;
  track.importing = true;
  track.dropped = false;
  spawn(instance->services->core,
        closeWindow(state, path, track.window, instance->services->imports.clock, instance->services->suppression),
        "inbound suppression window");
}

void beginRun(const std::shared_ptr<Instance>& instance, const std::string& path, bool trailing) {
  openTrack(instance, path);
  spawn(instance->services->core, runInBackground(instance, path, trailing), "inbound import");
}

void onFileCreated(const std::shared_ptr<Instance>& instance, const std::string& path) {
  if (instance->stopped) return;
  auto it = instance->state->paths.find(path);
  if (it != instance->state->paths.end() && (it->second.recentlySeen || it->second.importing)) {
    PathTrack& track = it->second;
    if (!track.importing && track.lastImport) {
      spawn(instance->services->core, importIfNewRecord(instance, path, *track.lastImport), "inbound import check");
      return;
    }
    // Not lost: answered once the run has ended (after a success) or the window has passed (after
    // a failure), if that is still needed.
    track.dropped = true;
    return;
  }
  beginRun(instance, path, false);
}

asio::awaitable<void> startHostWatcher(std::shared_ptr<Instance> instance) {
  auto started = co_await instance->services->imports.host.watch.start_directory_watcher(instance->directory);
  if (instance->stopped) co_return;
  if (!started.ok()) {
    instance->log("Fehler beim Starten der Verzeichnisüberwachung: " + started.error(), LogLevel::error);
    co_return;
  }
  StateData& state = *instance->state;
  if (!state.isWatching) {
    state.isWatching = true;
    if (state.watchingObserver) state.watchingObserver();
  }
  instance->log("Verzeichnisüberwachung aktiv auf: " + instance->directory, LogLevel::success);
}

}  // namespace

bool inboundWatcherShouldRun(const UseGdtWatcherOptions& options) {
  return options.isPaired && !options.practiceId.empty() && !options.userId.empty();
}

bool inboundWatcherRestartInputsEqual(const UseGdtWatcherOptions& a, const UseGdtWatcherOptions& b) {
  auto uid = [](const UseGdtWatcherOptions& o) {
    return o.user ? std::optional<std::string>(o.user->uid) : std::nullopt;
  };
  return uid(a) == uid(b) && a.isPaired == b.isPaired && a.practiceId == b.practiceId && a.userId == b.userId &&
         a.gdtInDir == b.gdtInDir && a.gdtEncoding == b.gdtEncoding && a.receiverId == b.receiverId;
}

std::string inboundWatchDirectory(std::string_view gdtInDir) {
  if (!endsWithGdt(gdtInDir)) return std::string(gdtInDir);
  std::size_t separator = gdtInDir.find_last_of("/\\");
  if (separator == std::string_view::npos) return std::string(gdtInDir);
  return std::string(gdtInDir.substr(0, separator));
}

InboundWatcherState::InboundWatcherState() : data_(std::make_shared<Data>()) {}

bool InboundWatcherState::isWatching() const { return data_->isWatching; }

void InboundWatcherState::onWatchingChanged(std::function<void()> observer) {
  data_->watchingObserver = std::move(observer);
}

bool InboundWatcherState::recentlySeen(const std::string& path) const {
  auto it = data_->paths.find(path);
  return it != data_->paths.end() && it->second.recentlySeen;
}

InboundWatcherLoop::InboundWatcherLoop(InboundWatcherServices services, InboundWatcherState& state)
    : services_(std::make_shared<InboundWatcherServices>(std::move(services))),
      state_(state.data_),
      sealing_(std::make_shared<asio::thread_pool>(2)) {}

InboundWatcherLoop::~InboundWatcherLoop() { stop(); }

bool InboundWatcherLoop::running() const { return current_ != nullptr; }

std::shared_ptr<InboundWatcherLoop::Instance> InboundWatcherLoop::newInstance(UseGdtWatcherOptions options) const {
  auto instance = std::make_shared<Instance>();
  instance->options = std::move(options);
  instance->directory = inboundWatchDirectory(instance->options.gdtInDir);
  instance->services = services_;
  instance->state = state_;
  instance->sealing = sealing_;
  return instance;
}

void InboundWatcherLoop::start(UseGdtWatcherOptions options) {
  stop();
  if (!inboundWatcherShouldRun(options)) return;
  auto instance = newInstance(std::move(options));
  instance->log("Starte GDT-Verzeichnisüberwachung: " + instance->directory, LogLevel::info);

  // The listener exists before the host watcher starts: the files it reports as already waiting
  // are imported, not lost.
  std::weak_ptr<Instance> weak = instance;
  instance->listener = services_->imports.host.watch.on_gdt_file_created([weak](const std::string& path) {
    if (auto running = weak.lock()) onFileCreated(running, path);
  });
  state_->trailingRun = [weak](const std::string& path) {
    if (auto running = weak.lock(); running && !running->stopped) beginRun(running, path, true);
  };
  state_->trailingOwner = instance.get();
  current_ = instance;
  spawn(services_->core, startHostWatcher(instance), "inbound watcher start");
}

asio::awaitable<GdtImportResult> InboundWatcherLoop::importFile(UseGdtWatcherOptions options, std::string path) {
  // The running instance's spelling of a path in its directory, so the request and the watcher's
  // own events meet in one track.
  if (current_) {
    std::filesystem::path requested = std::filesystem::path(path).lexically_normal();
    std::filesystem::path watched = (std::filesystem::path(current_->directory) / "").lexically_normal();
    if (!requested.filename().empty() && requested.parent_path() == watched.parent_path())
      path = watchedEntryPath(current_->directory, requested.filename().string());
  }
  auto tracked = state_->paths.find(path);
  if (tracked != state_->paths.end() && tracked->second.importing) {
    GdtImportResult busy;
    busy.error = kImportBusyText;
    co_return busy;
  }
  auto instance = newInstance(std::move(options));
  openTrack(instance, path);
  co_return co_await runImport(instance, path, false);
}

void InboundWatcherLoop::stop() {
  if (!current_) return;
  current_->stopped = true;
  current_->listener.reset();
  if (state_->trailingOwner == current_.get()) {
    state_->trailingRun = nullptr;
    state_->trailingOwner = nullptr;
  }
  current_.reset();
}

}  // namespace vx::core
