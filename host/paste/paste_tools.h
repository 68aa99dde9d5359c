#pragma once

#include "host/paste/child_process.h"

namespace vx::host {

// The two programs of a platform's paste sequence: one puts the text (given on its standard
// input) on the clipboard, the other sends the paste keystroke to the frontmost application.
// Windows takes both steps with the system's own calls and names no programs
// (host/paste/paste_steps.h).
struct PasteTools {
  ChildProgram clipboard;
  // xclip leaves a child behind that serves the selection and would hold inherited pipes open,
  // so its output goes to /dev/null; pbcopy's is inherited from the host.
  ChildOutput clipboard_output = ChildOutput::inherit;
  ChildProgram keystroke;  // started with an empty stdin; stdout and stderr captured
};

// macOS: pbcopy (with LC_CTYPE=UTF-8, so umlauts survive) and osascript with System Events.
PasteTools macos_paste_tools();

// X11: xclip on the CLIPBOARD selection and xdotool.
PasteTools x11_paste_tools();

// The pair of this platform (each platform folder defines it).
PasteTools platform_paste_tools();

inline constexpr const char* kMacosKeystrokeScript =
    "tell application \"System Events\" to keystroke \"v\" using {command down}";

}  // namespace vx::host
