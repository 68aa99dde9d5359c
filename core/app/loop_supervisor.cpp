/*
 * Decides when each of the three loops runs and when it restarts. apply compares new inputs with
 * the inputs each running unit was started with, restarts a unit only when a field relevant to its
 * loop changed, and starts or stops units as pairing and identity allow. A nested apply call
 * during a round is deferred and runs after the round, and only the latest such call is kept.
 */
#include "core/app/loop_supervisor.h"

namespace vx::core {

// Returns a bitmask of the fields that differ; for example, a changed senderId and gdtOutDir
// together give kInputSenderId | kInputGdtOutDir.
std::uint32_t changedLoopInputs(const LoopInputs& a, const LoopInputs& b) {
  std::uint32_t changed = 0;
  if (a.isPaired != b.isPaired) changed |= kInputIsPaired;
  if (a.practiceId != b.practiceId) changed |= kInputPracticeId;
  if (a.userId != b.userId) changed |= kInputUserId;
  if (a.user != b.user) changed |= kInputUser;
  if (a.deviceId != b.deviceId) changed |= kInputDeviceId;
  if (a.gdtInDir != b.gdtInDir) changed |= kInputGdtInDir;
  if (a.gdtOutDir != b.gdtOutDir) changed |= kInputGdtOutDir;
  if (a.gdtEncoding != b.gdtEncoding) changed |= kInputGdtEncoding;
  if (a.senderId != b.senderId) changed |= kInputSenderId;
  if (a.receiverId != b.receiverId) changed |= kInputReceiverId;
  return changed;
}

std::uint32_t restartInputs(BridgeLoop loop) {
  // Every loop restarts when the user, pairing or practice changes. Beyond that, a new senderId
  // restarts only the session feed and a new deviceId restarts only the heartbeat.
  constexpr std::uint32_t identity = kInputUser | kInputIsPaired | kInputPracticeId;
  switch (loop) {
    case BridgeLoop::watcher:
      return identity | kInputUserId | kInputGdtInDir | kInputGdtEncoding | kInputReceiverId;
    case BridgeLoop::sessionFeed:
      return identity | kInputUserId | kInputGdtOutDir | kInputGdtEncoding | kInputSenderId | kInputReceiverId;
    case BridgeLoop::heartbeat:
      return identity | kInputDeviceId;
  }
  return 0;
}

bool loopMayStart(BridgeLoop loop, const LoopInputs& inputs) {
  if (!inputs.isPaired || inputs.practiceId.empty()) return false;
  // The heartbeat needs only pairing and a practice id; the watcher and the session feed also need
  // a user id.
  return loop == BridgeLoop::heartbeat || !inputs.userId.empty();
}

LoopSupervisor::LoopSupervisor(LoopUnits units, LoopCallbacks callbacks)
    : slots_{Slot{BridgeLoop::watcher, std::move(units.watcher), std::nullopt},
             Slot{BridgeLoop::sessionFeed, std::move(units.sessionFeed), std::nullopt},
             Slot{BridgeLoop::heartbeat, std::move(units.heartbeat), std::nullopt}},
      callbacks_(std::move(callbacks)) {}

LoopSupervisor::~LoopSupervisor() { stopAll(); }

void LoopSupervisor::apply(const LoopInputs& inputs) {
  // A unit that reports back while it is being started (a log line, a state change) can make the
  // controller apply again; that round runs once the current one has finished.
  if (applying_) {
    // Only the latest nested inputs are kept; an earlier pending set is overwritten.
    pending_ = inputs;
    return;
  }
  applying_ = true;
  std::optional<LoopInputs> next = inputs;
  while (next) {
    LoopInputs current = std::move(*next);
    pending_.reset();
    // Units are reconciled in slot order: watcher, then session feed, then heartbeat.
    for (Slot& slot : slots_) reconcile(slot, current);
    next = std::move(pending_);
  }
  applying_ = false;
}

void LoopSupervisor::reconcile(Slot& slot, const LoopInputs& inputs) {
  if (!slot.unit) return;
  bool mayRun = loopMayStart(slot.loop, inputs);
  if (slot.startedWith) {
    bool restart = (changedLoopInputs(*slot.startedWith, inputs) & restartInputs(slot.loop)) != 0;
    // A running unit whose relevant inputs are unchanged is left alone, even when other fields
    // changed.
    if (mayRun && !restart) return;
    // The slot is marked stopped before stop runs; below, it is started again only if it may run.
    slot.startedWith.reset();
    slot.unit->stop();
  }
  if (!mayRun) return;
  slot.startedWith = inputs;
  slot.unit->start(inputs, callbacks_);
}

void LoopSupervisor::stopAll() {
  for (Slot& slot : slots_) {
    if (!slot.startedWith) continue;
    slot.startedWith.reset();
    slot.unit->stop();
  }
}

}  // namespace vx::core
