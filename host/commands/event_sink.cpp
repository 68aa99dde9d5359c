/*
 * Adapts one named sink to both typed targets, and each lambda holds its own copy of `emit`.
 */
#include "host/commands/event_sink.h"

namespace vx::host {

HostEventTargets named_event_targets(NamedEventSink emit) {
  HostEventTargets targets;
  targets.gdt_file_created = [emit](const std::string& path) { emit(kGdtFileCreatedEvent, Json(path)); };
  targets.trigger_paste_shortcut = [emit] { emit(kTriggerPasteShortcutEvent, nullptr); };
  return targets;
}

}  // namespace vx::host
