/*
 * RecordingLoop units pass each start and stop to a shared LoopRecorder. The recorder appends
 * Events under its mutex and keeps the latest start callbacks per loop; each query locks the mutex
 * and scans that log.
 */
#include "tests/support/loop_recorder.h"

namespace vx::test {

class RecordingLoop final : public core::LoopUnit {
 public:
  // The shared_ptr keeps the recorder alive as long as the units; hence units() needs the recorder
  // to be owned by a shared_ptr for shared_from_this.
  RecordingLoop(std::shared_ptr<LoopRecorder> recorder, core::BridgeLoop loop)
      : recorder_(std::move(recorder)), loop_(loop) {}
  void start(const core::LoopInputs& inputs, const core::LoopCallbacks& callbacks) override {
    recorder_->record(loop_, true, inputs, &callbacks);
    // Runs after record has released the lock, so the hook may query the recorder.
    if (recorder_->onStart) recorder_->onStart(loop_, callbacks);
  }
  void stop() override { recorder_->record(loop_, false, {}, nullptr); }

 private:
  std::shared_ptr<LoopRecorder> recorder_;
  core::BridgeLoop loop_;
};

core::LoopUnits LoopRecorder::units() {
  return {std::make_unique<RecordingLoop>(shared_from_this(), core::BridgeLoop::watcher),
          std::make_unique<RecordingLoop>(shared_from_this(), core::BridgeLoop::sessionFeed),
          std::make_unique<RecordingLoop>(shared_from_this(), core::BridgeLoop::heartbeat),
          {}};
}

void LoopRecorder::record(core::BridgeLoop loop, bool start, const core::LoopInputs& inputs,
                          const core::LoopCallbacks* callbacks) {
  std::lock_guard lock(mutex_);
  events_.push_back({loop, start, inputs});
  // A stop passes null, so the callbacks of the last start survive it.
  if (callbacks) callbacks_[loop] = *callbacks;
}

std::vector<LoopRecorder::Event> LoopRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int LoopRecorder::starts(core::BridgeLoop loop) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& e : events_) n += e.loop == loop && e.start;
  return n;
}

int LoopRecorder::stops(core::BridgeLoop loop) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& e : events_) n += e.loop == loop && !e.start;
  return n;
}

std::optional<core::LoopInputs> LoopRecorder::runningWith(core::BridgeLoop loop) const {
  std::lock_guard lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->loop == loop) return it->start ? std::optional(it->inputs) : std::nullopt;
  return std::nullopt;
}

bool LoopRecorder::running(core::BridgeLoop loop) const { return runningWith(loop).has_value(); }

core::LoopCallbacks LoopRecorder::callbacks(core::BridgeLoop loop) const {
  std::lock_guard lock(mutex_);
  auto it = callbacks_.find(loop);
  return it == callbacks_.end() ? core::LoopCallbacks{} : it->second;
}

void LoopRecorder::clear() {
  std::lock_guard lock(mutex_);
  // Only events are cleared; the stored callbacks stay.
  events_.clear();
}

}  // namespace vx::test
