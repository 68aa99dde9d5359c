#pragma once

namespace vx::core {

// The two events the host raises towards the core and the page.
inline constexpr const char* kGdtFileCreatedEvent = "gdt-file-created";
inline constexpr const char* kTriggerPasteShortcutEvent = "trigger-paste-shortcut";

}  // namespace vx::core
