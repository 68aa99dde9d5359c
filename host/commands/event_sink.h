#pragma once

#include <functional>
#include <string>

#include "host/commands/json.h"

namespace vx::host {

// Reports one GDT file the watch found: its path (valid UTF-8). May be called from any thread.
using GdtFileReport = std::function<void(const std::string& path)>;

// Where the host raises its events: the core's listeners (typed, through its ports) and, where a
// window shows, the page, which gets them under their names (kGdtFileCreatedEvent,
// kTriggerPasteShortcutEvent). The composition sets both targets before any watch or hotkey
// starts. Called from any thread; an event that finds no listener is lost.
struct HostEventTargets {
  GdtFileReport gdt_file_created = [](const std::string&) {};
  std::function<void()> trigger_paste_shortcut = [] {};
};

// The page's names of the two events.
inline constexpr const char* kGdtFileCreatedEvent = "gdt-file-created";
inline constexpr const char* kTriggerPasteShortcutEvent = "trigger-paste-shortcut";

// The events under their names with their JSON payloads (the path; null), as the page and the
// `invoke` command show them.
using NamedEventSink = std::function<void(const std::string& name, const Json& payload)>;
HostEventTargets named_event_targets(NamedEventSink emit);

}  // namespace vx::host
