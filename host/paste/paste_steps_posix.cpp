// The paste steps as programs: the clipboard program reads the text from its standard input,
// the keystroke program sends the keystroke.
#include <unistd.h>

#include "core/crypto/utf8_text.h"
#include "host/paste/paste_steps.h"

namespace vx::host {

std::optional<std::string> put_on_clipboard(const PasteTools& tools, const std::string& text) {
  SpawnOutcome spawned = spawn_with_input(tools.clipboard, tools.clipboard_output);
  if (!spawned.child) return spawned.error;
  const ChildWithInput child = *spawned.child;
  if (auto error = write_all_to_pipe(child.stdin_fd, text)) {
    close(child.stdin_fd);
    // The caller gets the error at once; the child is still reaped, so it leaves no zombie.
    reap_in_background(child.pid);
    return error;
  }
  close(child.stdin_fd);
  // The clipboard program's own outcome does not stop the keystroke.
  wait_for_child(child.pid);
  return std::nullopt;
}

std::optional<std::string> send_paste_keystroke(const PasteTools& tools) {
  CapturedRun keystroke = run_captured(tools.keystroke);
  if (keystroke.spawn_error) return *keystroke.spawn_error;
  if (!keystroke.exited_with_zero()) return core::repairUtf8(keystroke.err);
  return std::nullopt;
}

}  // namespace vx::host
