/*
 * Runs the heartbeat as coroutines on one executor. start creates an Instance, whose run loop
 * spawns a detached beat each interval and then waits on its timer. Shared holds the executor, the
 * services and the busy counter across instances, so busy() also counts beats of a stopped
 * instance that are still finishing. Spawned coroutines hold the Instance through shared_ptr, so
 * it stays alive after stop drops the loop's reference.
 */
#include "core/sync/heartbeat_loop.h"

#include <algorithm>
#include <exception>

#include "core/app/bridge_info.h"
#include "core/cloud/cloud_paths.h"
#include "core/cloud/session_records.h"
#include "core/runtime/clock_timer.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/diagnostics.h"

namespace vx::core {

bool heartbeatShouldRun(const HeartbeatOptions& o) { return o.isPaired && !o.practiceId.empty(); }

// Compares the four fields one by one; two option sets that are equal here would start an
// identical loop.
bool heartbeatSameRestartInputs(const HeartbeatOptions& a, const HeartbeatOptions& b) {
  return a.isPaired == b.isPaired && a.practiceId == b.practiceId && a.deviceId == b.deviceId && a.user == b.user;
}

struct HeartbeatLoop::Shared {
  asio::any_io_executor executor;
  HeartbeatServices services;
  std::size_t busy = 0;
};

struct HeartbeatLoop::Instance {
  Instance(std::shared_ptr<Shared> s, HeartbeatOptions o)
      : shared(std::move(s)), options(std::move(o)), timer(shared->services.clock, shared->executor) {}
  std::shared_ptr<Shared> shared;
  HeartbeatOptions options;
  ClockTimer timer;
  bool stopped = false;

  static asio::awaitable<void> beat(std::shared_ptr<Instance> self) {
    // A beat spawned before stop but run after it sends nothing. One already past this check still
    // makes its sends.
    if (self->stopped) co_return;
    ++self->shared->busy;
    // The destructor lowers busy on every exit from the coroutine, whether it returns or throws.
    struct Done {
      std::size_t& busy;
      ~Done() { --busy; }
    } done{self->shared->busy};
    const HeartbeatOptions& options = self->options;
    const HeartbeatServices& services = self->shared->services;
    HeartbeatRecord record = makeHeartbeatRecord(options.practiceId, options.deviceId, services.clock);
    // The document write needs a user, a store and two ids valid as document ids. Its failure is
    // only logged, and the POST below still runs.
    if (options.user && services.documents && isDocumentId(options.practiceId) && isDocumentId(options.deviceId)) {
      try {
        co_await services.documents->mergeDocument(
            practiceDocumentPath(options.practiceId, kBridgeStatusCollection, options.deviceId), record.toJson());
      } catch (const std::exception& e) {
        diagnostic(std::string("heartbeat document: ") + e.what());
      }
    }
    nlohmann::json body{{"practiceId", record.practiceId},
                        {"deviceId", record.deviceId},
                        {"status", record.status},
                        {"bridgeVersion", record.bridgeVersion},
                        {"capabilities", record.capabilities}};
    PvsRequestOptions post;  // named: see SessionMarks::mark
    post.method = "POST";
    post.body = std::move(body);
    co_await services.api.callPvsApi("/api/pvs/heartbeat", std::move(post));
  }

  static asio::awaitable<void> run(std::shared_ptr<Instance> self) {
    const Clock& clock = self->shared->services.clock;
    auto next = clock.steady_now();
    while (!self->stopped) {
      spawn_on(self->shared->executor, beat(self), "heartbeat");
      // A machine that slept for a while sends one heartbeat on waking, not the missed ones.
      next = std::max(next + self->shared->services.interval, clock.steady_now());
      self->timer.expires_at(next);
      co_await self->timer.wait();
    }
  }
};

HeartbeatLoop::HeartbeatLoop(asio::any_io_executor executor, HeartbeatServices services)
    : shared_(std::make_shared<Shared>(Shared{std::move(executor), std::move(services)})) {}

HeartbeatLoop::~HeartbeatLoop() { stop(); }

bool HeartbeatLoop::running() const { return current_ != nullptr; }

std::size_t HeartbeatLoop::busy() const { return shared_->busy; }

void HeartbeatLoop::start(HeartbeatOptions options) {
  stop();
  if (!heartbeatShouldRun(options)) return;
  current_ = std::make_shared<Instance>(shared_, std::move(options));
  // The coroutine holds its own shared_ptr to the instance, so resetting current_ in stop does not
  // destroy a timer it is awaiting.
  spawn_on(shared_->executor, Instance::run(current_), "heartbeat loop");
}

void HeartbeatLoop::stop() {
  if (!current_) return;
  // stopped is set before the cancel, so a run loop woken by the cancel sees it and exits instead
  // of spawning another beat.
  current_->stopped = true;
  current_->timer.cancel();
  current_.reset();
}

}  // namespace vx::core
