#include "host/exec/main_loop_executor.h"

namespace vx::host {

MainLoopExecutor::MainLoopExecutor(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())) {}

MainLoopExecutor::~MainLoopExecutor() {
  std::lock_guard lock(mutex_);
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  g_main_context_unref(context_);
}

void MainLoopExecutor::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (source_) return;
  // An idle source at default priority, so window events and commands take turns.
  source_ = g_idle_source_new();
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(source_, &MainLoopExecutor::run_one, this, nullptr);
  g_source_attach(source_, context_);
}

gboolean MainLoopExecutor::run_one(gpointer data) {
  auto* self = static_cast<MainLoopExecutor*>(data);
  std::function<void()> task;
  {
    std::lock_guard lock(self->mutex_);
    task = std::move(self->queue_.front());
    self->queue_.pop_front();
  }
  // No lock while the task runs: it may post further tasks. An exception must not unwind into
  // GLib's C frames; the task ends there.
  try {
    task();
  } catch (...) {
  }
  std::lock_guard lock(self->mutex_);
  if (!self->queue_.empty()) return G_SOURCE_CONTINUE;
  g_source_unref(self->source_);
  self->source_ = nullptr;
  return G_SOURCE_REMOVE;
}

}  // namespace vx::host
