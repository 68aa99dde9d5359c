#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app/loop_supervisor.h"

namespace vx::test {

// Loop units that only record what the supervisor asks of them, for tests of the loop wiring.
// Readable from the test thread while the core thread drives the units.
class LoopRecorder : public std::enable_shared_from_this<LoopRecorder> {
 public:
  struct Event {
    core::BridgeLoop loop;
    bool start;  // false: stop
    core::LoopInputs inputs;  // the inputs a start was given (empty for a stop)
  };

  // Three units reporting to this recorder.
  core::LoopUnits units();

  std::vector<Event> events() const;
  int starts(core::BridgeLoop loop) const;
  int stops(core::BridgeLoop loop) const;
  bool running(core::BridgeLoop loop) const;
  // The inputs of the instance running now.
  std::optional<core::LoopInputs> runningWith(core::BridgeLoop loop) const;
  // The callbacks the latest instance of `loop` was started with (call them on the core thread).
  core::LoopCallbacks callbacks(core::BridgeLoop loop) const;
  void clear();

  // Called by a unit whenever it is started; lets a test act inside start().
  std::function<void(core::BridgeLoop, const core::LoopCallbacks&)> onStart;

 private:
  friend class RecordingLoop;
  void record(core::BridgeLoop loop, bool start, const core::LoopInputs& inputs, const core::LoopCallbacks* callbacks);

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::map<core::BridgeLoop, core::LoopCallbacks> callbacks_;
};

}  // namespace vx::test
