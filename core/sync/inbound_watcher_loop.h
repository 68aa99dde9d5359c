#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/log_level.h"
#include "core/cloud/hosted_services.h"
#include "core/sync/import_dependencies.h"

namespace vx::core {

inline constexpr std::chrono::milliseconds kDuplicateSuppression{3000};
// How long a file waits before its import is tried again after the keyring was locked.
inline constexpr std::chrono::milliseconds kLockedKeyringRetry{60000};
// The errors of an import on request that did not run.
inline constexpr const char* kImportBusyText = "Diese Datei wird gerade importiert; ein zweiter Import zur selben Zeit findet nicht statt.";
inline constexpr const char* kImportedButNotDeletedText =
    "Diese Datei wurde bereits importiert, konnte danach aber nicht gelöscht werden; unverändert wird sie nicht noch "
    "einmal importiert.";

// The inputs of the inbound watcher loop, owned by the application state. All but `addLog` are
// restart inputs.
struct UseGdtWatcherOptions {
  bool isPaired = false;
  std::string practiceId;
  std::string userId;
  std::optional<CloudUser> user;  // the signed-in user, or none
  std::string gdtInDir;
  std::string gdtEncoding;
  std::optional<std::string> receiverId;
  AddLog addLog;
};

// Whether an instance runs for these inputs: paired, with a practice id and a user id.
bool inboundWatcherShouldRun(const UseGdtWatcherOptions& options);
// Whether two sets of inputs differ in a restart input.
bool inboundWatcherRestartInputsEqual(const UseGdtWatcherOptions& a, const UseGdtWatcherOptions& b);

// The directory that is watched for an inbound setting: a setting that names a ".gdt" file
// (any letter case) after a "/" or "\" watches the directory before it; anything else is used
// as it is.
std::string inboundWatchDirectory(std::string_view gdtInDir);

// What outlives the loop's instances, for the life of the window: the recently seen paths (each
// removed again after the suppression time), the paths whose import runs, the paths whose events
// were dropped meanwhile, files imported but not deleted, and `isWatching`. The controller keeps
// one; instances share it. Core thread only.
class InboundWatcherState {
 public:
  InboundWatcherState();
  // False until a start of the host watcher succeeds; then true for the life of the window.
  bool isWatching() const;
  // Called on the core thread when `isWatching` becomes true.
  void onWatchingChanged(std::function<void()> observer);
  // Whether a path is in its suppression window.
  bool recentlySeen(const std::string& path) const;

  struct Data;

 private:
  friend class InboundWatcherLoop;
  std::shared_ptr<Data> data_;
};

// What the loop's instances reach: the host (watcher, file commands, events), the practice key
// of a user, the practice backend, the hosted services and the clock. Must outlive the loop and
// every import it started.
struct InboundWatcherServices {
  asio::any_io_executor core;
  ImportServices imports;
  // getOrCreateLocalPracticeKey; may throw (CredentialStoreError, with a German message;
  // CredentialStoreLockedError when the keyring is locked, after which the watcher tries the file
  // again every `lockedKeyringRetry` while it is there).
  std::function<asio::awaitable<std::string>(std::string userId)> practiceKey;
  // Test hooks: the suppression time, and the pipeline's waits.
  std::chrono::milliseconds suppression = kDuplicateSuppression;
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds lockedKeyringRetry = kLockedKeyringRetry;
};

// The inbound watcher loop as a start/stop unit. start() runs an instance with the inputs given
// (stopping a running one first) when they meet the start condition; stop() ends it. An instance
// registers its listener for `gdt-file-created` before it starts the host watcher, so the files
// the start reports as already waiting reach the import. Each reported path is imported once per
// suppression window; while its import runs no second one starts, and events dropped meanwhile
// lead to one more run after the window when the import did not succeed and the file is still
// there. The window holds back only reports of the record already imported: after a successful
// import, a newer record the PVS wrote under the same name (found at the deletion, or reported
// during the run or the window) is imported at once. Imports under way when an instance stops run
// to their end. Core thread only.
class InboundWatcherLoop {
 public:
  InboundWatcherLoop(InboundWatcherServices services, InboundWatcherState& state);
  ~InboundWatcherLoop();
  InboundWatcherLoop(const InboundWatcherLoop&) = delete;
  InboundWatcherLoop& operator=(const InboundWatcherLoop&) = delete;

  void start(UseGdtWatcherOptions options);
  void stop();
  // Imports one file on request (the command line's `import`) with the inputs given, whether or
  // not an instance runs, through the same per-path state as the watcher's own events: while the
  // path's import runs (by the watcher or another request) none starts and the result says so
  // (kImportBusyText); events for the path during the request's run and suppression window are
  // answered as after a run of the watcher's. A path in the running instance's directory is
  // tracked in the watcher's spelling. Never throws.
  asio::awaitable<GdtImportResult> importFile(UseGdtWatcherOptions options, std::string path);
  bool running() const;

  struct Instance;

 private:
  std::shared_ptr<Instance> newInstance(UseGdtWatcherOptions options) const;

  std::shared_ptr<InboundWatcherServices> services_;
  std::shared_ptr<InboundWatcherState::Data> state_;
  // Attachments are sealed here, two at a time, never on the core thread.
  std::shared_ptr<asio::thread_pool> sealing_;
  std::shared_ptr<Instance> current_;
};

}  // namespace vx::core
