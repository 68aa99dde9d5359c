/*
 * Builds the macOS and X11 paste tool pairs as plain values; PasteSequence runs the clipboard
 * program first, then the keystroke program.
 */
#include "host/paste/paste_tools.h"

namespace vx::host {

PasteTools macos_paste_tools() {
  return PasteTools{
      .clipboard = {.program = "pbcopy", .args = {}, .env_additions = {{"LC_CTYPE", "UTF-8"}}},
      .clipboard_output = ChildOutput::inherit,
      .keystroke = {.program = "osascript", .args = {"-e", kMacosKeystrokeScript}, .env_additions = {}},
  };
}

// xdotool's --clearmodifiers lifts modifiers still held for the keystroke, so Ctrl+Alt left down
// from the hotkey does not join ctrl+v.
PasteTools x11_paste_tools() {
  return PasteTools{
      .clipboard = {.program = "xclip", .args = {"-selection", "clipboard"}, .env_additions = {}},
      .clipboard_output = ChildOutput::discard,
      .keystroke = {.program = "xdotool", .args = {"key", "--clearmodifiers", "ctrl+v"}, .env_additions = {}},
  };
}

}  // namespace vx::host
