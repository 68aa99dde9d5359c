#include "host/paste/paste_sequence.h"

#include <mutex>
#include <thread>

#include "host/charset/unicode_text.h"
#include "host/paste/paste_steps.h"

namespace vx::host {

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
    if (auto error = put_on_clipboard(tools_, *text)) return {false, *error};
  }
  std::this_thread::sleep_for(pause_);
  if (before_keystroke) before_keystroke();
  if (auto error = send_paste_keystroke(tools_)) return {false, *error};
  return {};
}

void register_paste_command(CommandSurface& surface, PasteSequence paste) {
  surface.add("simulate_paste", {ArgSpec{"text", true}}, [paste = std::move(paste)](const CommandArgs& args) {
    PasteOutcome outcome = paste.run(args.optional_text("text"));
    return outcome.ok ? core::Result<Json>::success(nullptr) : core::Result<Json>::failure(outcome.error);
  });
}

}  // namespace vx::host
