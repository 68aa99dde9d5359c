#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/app/loop_unit.h"
#include "core/sync/import_pipeline.h"

namespace vx::core {

// The inputs a loop can be bound to, as bits.
enum LoopInput : std::uint32_t {
  kInputIsPaired = 1u << 0,
  kInputPracticeId = 1u << 1,
  kInputUserId = 1u << 2,
  kInputUser = 1u << 3,
  kInputDeviceId = 1u << 4,
  kInputGdtInDir = 1u << 5,
  kInputGdtOutDir = 1u << 6,
  kInputGdtEncoding = 1u << 7,
  kInputSenderId = 1u << 8,
  kInputReceiverId = 1u << 9,
};

// The inputs whose values differ between `a` and `b`.
std::uint32_t changedLoopInputs(const LoopInputs& a, const LoopInputs& b);

// The inputs whose change restarts `loop`.
std::uint32_t restartInputs(BridgeLoop loop);

// Whether `loop` may run with `inputs`: paired with a practice id, and for the watcher and the
// session feed also a user id.
bool loopMayStart(BridgeLoop loop, const LoopInputs& inputs);

// The three units the supervisor drives; a missing unit is simply not run.
struct LoopUnits {
  std::unique_ptr<LoopUnit> watcher;
  std::unique_ptr<LoopUnit> sessionFeed;
  std::unique_ptr<LoopUnit> heartbeat;
  // An import of one file on request through the watcher unit's per-path state (so the watcher
  // and the request never import a path at the same time); empty without a watcher. Valid while
  // the watcher unit lives.
  std::function<asio::awaitable<GdtImportResult>(const LoopInputs& inputs, const LoopCallbacks& callbacks,
                                                 std::string path)>
      importFile;
};

// Starts, stops and restarts the loops so that they follow the controller's state: after
// apply(inputs) a loop runs exactly when its start condition holds; a running instance keeps
// the inputs it was started with and is restarted only when one of its restart inputs changed.
// Core thread only.
class LoopSupervisor {
 public:
  LoopSupervisor(LoopUnits units, LoopCallbacks callbacks);
  ~LoopSupervisor();
  LoopSupervisor(const LoopSupervisor&) = delete;
  LoopSupervisor& operator=(const LoopSupervisor&) = delete;

  void apply(const LoopInputs& inputs);
  // Stops every running loop (the bridge ends).
  void stopAll();
  bool running(BridgeLoop loop) const { return slots_[index(loop)].startedWith.has_value(); }

 private:
  struct Slot {
    BridgeLoop loop;
    std::unique_ptr<LoopUnit> unit;
    std::optional<LoopInputs> startedWith;  // set while an instance runs
  };
  static std::size_t index(BridgeLoop loop) { return static_cast<std::size_t>(loop); }
  void reconcile(Slot& slot, const LoopInputs& inputs);

  std::array<Slot, 3> slots_;
  LoopCallbacks callbacks_;
  bool applying_ = false;
  std::optional<LoopInputs> pending_;
};

}  // namespace vx::core
