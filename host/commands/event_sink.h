#pragma once

#include <functional>
#include <string>

#include "core/runtime/host_event_names.h"
#include "host/commands/json.h"

namespace vx::host {

// Where the host raises its events (`gdt-file-created`, `trigger-paste-shortcut`). `main`
// wires it to the core's listeners and the page. May be called from any thread; an event that
// finds no listener is lost.
using EventSink = std::function<void(const std::string& name, const Json& payload)>;

using core::kGdtFileCreatedEvent;
using core::kTriggerPasteShortcutEvent;

}  // namespace vx::host
