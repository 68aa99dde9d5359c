/*
 * Runs the session feed: start() builds one instance holding its own copy of the inputs, a live
 * query when a user is signed in, and a poller coroutine on the shared executor. Both sources hand
 * records to handleRecords, which exports them one by one through handleSession. Instances are
 * owned through shared_ptr by their coroutines and export callbacks, so stop() only flags the
 * current one, cancels its timer and query and drops its handle; work already running finishes
 * with it.
 */
#include "core/sync/session_feed.h"

#include <exception>

#include "core/cloud/cloud_paths.h"
#include "core/cloud/session_records.h"
#include "core/cloud/uri_component.h"
#include "core/gdt/json_text.h"
#include "core/runtime/clock_timer.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/diagnostics.h"
#include "core/sync/export_session.h"
#include "core/sync/session_marks.h"

namespace vx::core {

bool sessionFeedShouldRun(const SessionFeedOptions& o) {
  return o.isPaired && !o.practiceId.empty() && !o.userId.empty();
}

// Only the restart inputs are compared; a change of a callback alone never restarts the feed.
bool sessionFeedSameRestartInputs(const SessionFeedOptions& a, const SessionFeedOptions& b) {
  return a.user == b.user && a.isPaired == b.isPaired && a.practiceId == b.practiceId && a.userId == b.userId &&
         a.gdtOutDir == b.gdtOutDir && a.gdtEncoding == b.gdtEncoding && a.senderId == b.senderId &&
         a.receiverId == b.receiverId;
}

namespace detail {

// Owned jointly by the feed and every instance, so the executor, services and busy count outlive a
// stopped instance still handling records.
struct SessionFeedShared {
  asio::any_io_executor executor;
  SessionFeedServices services;
  std::size_t busy = 0;
};

struct SessionFeedInstance {
  // The initializers read this->options, already filled from the moved parameter since it is
  // declared before marks; marks gets the document store only when a user is signed in.
  SessionFeedInstance(std::shared_ptr<SessionFeedShared> shared, SessionFeedOptions options)
      : shared(std::move(shared)),
        options(std::move(options)),
        marks(this->options.practiceId, this->options.user ? this->shared->services.documents : nullptr,
              this->shared->services.api, this->shared->services.clock),
        timer(this->shared->services.clock, this->shared->executor) {}

  std::shared_ptr<SessionFeedShared> shared;
  SessionFeedOptions options;
  SessionMarks marks;
  ClockTimer timer;
  Subscription liveQuery;
  bool stopped = false;

  void log(std::string text, LogLevel level) const {
    if (options.addLog) options.addLog(std::move(text), level);
  }
};

}  // namespace detail

namespace {

using FeedInstance = detail::SessionFeedInstance;

// Counts a snapshot or poll as being handled for as long as it lives.
class BusyMark {
 public:
  explicit BusyMark(std::size_t& busy) : busy_(busy) { ++busy_; }
  ~BusyMark() { --busy_; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  std::size_t& busy_;
};

// The session handler: one record into the export pipeline, with this instance's inputs.
asio::awaitable<void> handleSession(std::shared_ptr<FeedInstance> instance, nlohmann::json record) {
  const SessionFeedServices& services = instance->shared->services;
  const SessionFeedOptions& options = instance->options;
  // Awaited before the dependencies are built, so every record uses the key current when it is
  // handled.
  std::string practiceKey = co_await services.practiceKey(options.userId);
  SessionExportDependencies deps{
      .practiceKey = std::move(practiceKey),
      .senderId = options.senderId,
      .receiverId = options.receiverId,
      .gdtOutDir = options.gdtOutDir,
      .gdtEncoding = options.gdtEncoding,
      .state = services.state,
      .clock = services.clock,
      .writeGdtFile =
          [&host = services.host](std::string path, std::string content, std::string encoding) {
            return host.files.write_gdt_file(std::move(path), std::move(content), std::move(encoding));
          },
      .addLog = options.addLog,
      .markSessionSynced =
          [instance](std::string sessionId, std::vector<std::string> codes) {
            return instance->marks.markSessionSynced(std::move(sessionId), std::move(codes));
          },
      .markSessionFailed =
          [instance](std::string sessionId, std::string reason) {
            return instance->marks.markSessionFailed(std::move(sessionId), std::move(reason));
          },
      .onStaleSessionDetected = options.onStaleSession,
      .onUpdateLatestTreatmentText = options.onUpdateLatestText,
      .onExportedCodes = options.onExportedCodes,
      .sleep = nullptr,
  };
  co_await processExportSession(std::move(record), std::move(deps));
}

// The records of one snapshot or poll, one after another. An unexpected fault ends the rest of
// them; they come again with a later poll.
asio::awaitable<void> handleRecords(std::shared_ptr<FeedInstance> instance, std::vector<nlohmann::json> records) {
  BusyMark busy(instance->shared->busy);
  try {
    for (auto& record : records) co_await handleSession(instance, std::move(record));
  } catch (const std::exception& e) {
    diagnostic(std::string("session feed: ") + e.what());
  }
}

asio::awaitable<void> pollOnce(std::shared_ptr<FeedInstance> instance) {
  BusyMark busy(instance->shared->busy);
  std::vector<nlohmann::json> records;
  try {
    PvsApiResponse response = co_await instance->shared->services.api.callPvsApi(
        "/api/pvs/session?practiceId=" + encodeUriComponent(instance->options.practiceId));
    // A failed call, a non-object body, a success flag without a value or a sessions field that is
    // not an array all end the poll with nothing handled.
    if (!response.ok || !response.data.is_object()) co_return;
    auto success = response.data.find("success");
    auto sessions = response.data.find("sessions");
    if (success == response.data.end() || !gdt::jsonIsTruthy(*success)) co_return;
    if (sessions == response.data.end() || !sessions->is_array()) co_return;
    records.assign(sessions->begin(), sessions->end());
  } catch (const std::exception& e) {
    diagnostic(std::string("session poll: ") + e.what());
    co_return;
  }
  // Handled outside the try, so a fault while exporting is reported by handleRecords as a
  // session-feed fault, not a poll fault.
  co_await handleRecords(instance, std::move(records));
}

asio::awaitable<void> runPoller(std::shared_ptr<FeedInstance> instance) {
  const auto interval = instance->shared->services.pollInterval;
  const Clock& clock = instance->shared->services.clock;
  auto next = clock.steady_now() + interval;
  while (!instance->stopped) {
    instance->timer.expires_at(next);
    co_await instance->timer.wait();
    // The flag, not the wait's result, decides whether to poll after the timer wakes.
    if (instance->stopped) co_return;
    co_await pollOnce(instance);
    // The cadence stays; a poll that ran past its successor's time is followed at once.
    next += interval;
    // With an interval of 3500 ms and a poll started at 10000, a poll ending at 12000 sets next to
    // 13500 and waits; one ending at 14000 finds 13500 passed, sets next to 14000 and polls again
    // at once.
    if (auto now = clock.steady_now(); next < now) next = now;
  }
}

}  // namespace

SessionFeed::SessionFeed(asio::any_io_executor executor, SessionFeedServices services)
    : shared_(std::make_shared<detail::SessionFeedShared>(
          detail::SessionFeedShared{std::move(executor), std::move(services)})) {}

SessionFeed::~SessionFeed() { stop(); }

bool SessionFeed::running() const { return current_ != nullptr; }

std::size_t SessionFeed::busy() const { return shared_->busy; }

// Only the feed's handle is dropped: the poller and spawned handlers still hold the instance, and
// the poller returns once its wait ends and it sees stopped.
void SessionFeed::stop() {
  if (!current_) return;
  current_->stopped = true;
  current_->timer.cancel();
  current_->liveQuery.reset();
  current_.reset();
}

void SessionFeed::start(SessionFeedOptions options) {
  stop();
  // Cleared before the run check, so an instance that does not start also leaves no old problem
  // shown.
  if (options.onLiveQueryProblem) options.onLiveQueryProblem(std::nullopt);
  if (!sessionFeedShouldRun(options)) return;
  auto instance = std::make_shared<FeedInstance>(shared_, std::move(options));
  current_ = instance;
  const SessionFeedOptions& o = instance->options;

  if (o.user && shared_->services.documents) {
    // A practice id that is not a single document id cannot name the sessions collection, so only
    // the poller runs.
    if (!isDocumentId(o.practiceId)) {
      diagnostic("session feed: a practice id with \"/\" names no collection; polling only");
    } else {
      instance->log("Abonniere abgeschlossene Velantrix-Sessions...", LogLevel::info);
      // The query callbacks hold only a weak pointer, so they never keep a stopped instance alive.
      std::weak_ptr<FeedInstance> weak = instance;
      instance->liveQuery = shared_->services.documents->listen(
          practiceCollectionPath(o.practiceId, kSessionsCollection), "status", kSessionStatusCompleted,
          [weak](const QuerySnapshot& snapshot) {
            auto self = weak.lock();
            if (!self || self->stopped) return;
            std::vector<nlohmann::json> records;
            for (const auto& change : snapshot.changes)
              if (change.kind != DocumentChange::Kind::removed) records.push_back(change.data);
            if (records.empty()) return;
            // Spawned rather than awaited, since the callback is a plain function; each snapshot
            // is handled by its own coroutine.
            spawn_on(self->shared->executor, handleRecords(self, std::move(records)), "session snapshot");
          },
          [weak](const std::string& message) {
            auto self = weak.lock();
            if (!self || self->stopped) return;
            self->log("Hinweis zur Firestore-Echtzeit-Synchronisierung: " + message + " (REST-Fallback aktiv)",
                      LogLevel::warning);
            if (self->options.onLiveQueryProblem) self->options.onLiveQueryProblem(message);
          });
    }
  }
  // The poller runs in every started instance, with or without a live query, as the fallback.
  spawn_on(shared_->executor, runPoller(instance), "session poller");
}

}  // namespace vx::core
