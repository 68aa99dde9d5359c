#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/log_level.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/pvs_api.h"
#include "core/ports/ports.h"
#include "core/runtime/clock.h"
#include "core/sync/session_export_state.h"

namespace vx::core {

namespace detail {
struct SessionFeedShared;
struct SessionFeedInstance;
}  // namespace detail

// The first poll comes one interval after the start, then one per interval.
inline constexpr std::chrono::milliseconds kSessionPollInterval{3500};

// The inputs of one session-feed instance. The instance keeps the values it was started with.
struct SessionFeedOptions {
  bool isPaired = false;
  std::string practiceId;
  std::string userId;
  std::optional<CloudUser> user;  // the signed-in user of the hosted services, or none
  std::optional<std::string> senderId;
  std::optional<std::string> receiverId;
  std::string gdtOutDir;
  std::string gdtEncoding;
  // Not restart inputs: an instance calls the ones it was started with.
  AddLog addLog;
  std::function<void(const std::string& message)> onStaleSession;
  std::function<void(const std::string& text)> onUpdateLatestText;
  std::function<void(const std::vector<std::string>& codes)> onExportedCodes;
  // The live query's problem for the status: nothing at every start (a query opened, or none
  // because nobody is signed in), then the text of the error that ended the query, if one does.
  std::function<void(const std::optional<std::string>& problem)> onLiveQueryProblem;
};

// Paired, with a practice id and a user id.
bool sessionFeedShouldRun(const SessionFeedOptions& options);
// Whether two sets of inputs agree on everything whose change restarts the feed: user,
// isPaired, practiceId, userId, gdtOutDir, gdtEncoding, senderId, receiverId.
bool sessionFeedSameRestartInputs(const SessionFeedOptions& a, const SessionFeedOptions& b);

// What every instance of the feed uses; everything referenced here must outlive the feed and
// the exports it started.
struct SessionFeedServices {
  Ports host;
  PvsApiClient& api;
  DocumentStore* documents = nullptr;  // none when this installation has no hosted project
  // The practice key of a user id, obtained afresh for every record.
  std::function<asio::awaitable<std::string>(std::string userId)> practiceKey;
  SessionExportState& state;
  const Clock& clock;
  std::chrono::milliseconds pollInterval = kSessionPollInterval;
};

// The session feed: hands every completed session record to the export pipeline — from a live
// query on the practice's completed sessions while a user is signed in, and from a poll of the
// practice backend every interval. A poll starts only when the previous one has ended, so a
// slow backend delays the next poll instead of stacking requests. Supplies the export with the
// functions that mark a session synced or failed.
//
// A start/stop unit for the application: start() with the inputs, stop() on unpairing, and
// stop + start when a restart input changed. Call everything on the core thread.
class SessionFeed {
 public:
  SessionFeed(asio::any_io_executor executor, SessionFeedServices services);
  // Stops the running instance; records being handled run to their end.
  ~SessionFeed();
  SessionFeed(const SessionFeed&) = delete;
  SessionFeed& operator=(const SessionFeed&) = delete;

  // Stops the running instance, then starts one with these inputs when they allow it.
  void start(SessionFeedOptions options);
  // Stops the poller and cancels the live query. A snapshot or poll being handled runs to its end.
  void stop();
  bool running() const;
  // Snapshots and polls being handled now, of any instance (also stopped ones).
  std::size_t busy() const;

 private:
  std::shared_ptr<detail::SessionFeedShared> shared_;
  std::shared_ptr<detail::SessionFeedInstance> current_;
};

}  // namespace vx::core
