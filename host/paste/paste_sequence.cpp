#include "host/paste/paste_sequence.h"

#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/crypto/utf8_text.h"
#include "host/charset/unicode_text.h"

namespace vx::host {

std::optional<std::string> PasteSequence::fill_clipboard(const std::string& text) const {
  SpawnOutcome spawned = spawn_with_input(tools_.clipboard, tools_.clipboard_output);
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

namespace {

// The clipboard and the keyboard exist once per session, and the loopback endpoint, the
// simulate_paste command and the hotkey each run their sequence on a thread of their own: every
// sequence of the process waits for its turn, so no paste sends another one's text.
std::mutex& paste_turn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

PasteOutcome PasteSequence::run(const std::optional<std::string>& text,
                                const std::function<void()>& before_keystroke) const {
  std::lock_guard turn(paste_turn());
  if (text && !is_blank(*text)) {
    if (auto error = fill_clipboard(*text)) return {false, *error};
  }
  std::this_thread::sleep_for(pause_);
  if (before_keystroke) before_keystroke();
  CapturedRun keystroke = run_captured(tools_.keystroke);
  if (keystroke.spawn_error) return {false, *keystroke.spawn_error};
  if (!keystroke.exited_with_zero()) return {false, core::repairUtf8(keystroke.err)};
  return {};
}

void register_paste_command(CommandSurface& surface, PasteSequence paste) {
  surface.add("simulate_paste", {ArgSpec{"text", true}}, [paste = std::move(paste)](const CommandArgs& args) {
    PasteOutcome outcome = paste.run(args.optional_text("text"));
    return outcome.ok ? CommandResult::success() : CommandResult::failure(outcome.error);
  });
}

}  // namespace vx::host
