#pragma once

#include <memory>

#include "host/app/host_state.h"
#include "host/exec/command_executor.h"
#include "host/paste/hotkey.h"
#include "host/paste/paste_sequence.h"

namespace vx::host {

// Registers the global hotkey with the paste handler: each press raises
// `trigger-paste-shortcut` and pastes `last_posted_text` again (only the keystroke when it is
// blank). The handler runs on `executor`, the host's command thread, so it never overlaps a
// command; presses that arrive while its paste is still pending (key repeat) are ignored.
// nullptr when the hotkey is not available. The caller then calls serve(); `state` and `executor`
// must outlive the hotkey and every task it posted.
std::unique_ptr<GlobalHotkey> register_paste_hotkey(HostState& state, CommandExecutor& executor,
                                                    PasteSequence paste);

}  // namespace vx::host
