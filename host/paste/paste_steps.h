#pragma once

#include <optional>
#include <string>

#include "host/paste/paste_tools.h"

namespace vx::host {

// The two steps of the paste sequence as this system takes them; PasteSequence puts the turns,
// the blank-text rule and the pause around them. Each answers nothing on success, else the one
// error text of the failed step. Where the system takes them with programs (Linux, macOS:
// paste_steps_posix.cpp), `tools` names those; Windows calls the system itself and ignores it.

// Puts `text` (UTF-8) on the clipboard. A clipboard that was filled but complained afterwards
// does not count as failed: the keystroke still follows.
std::optional<std::string> put_on_clipboard(const PasteTools& tools, const std::string& text);

// Sends the paste keystroke to the application that has the focus, as a keystroke of its own:
// modifiers the user still holds do not join it.
std::optional<std::string> send_paste_keystroke(const PasteTools& tools);

}  // namespace vx::host
