#include "host/paste/paste_hotkey.h"

#include <atomic>

#include "host/charset/unicode_text.h"

namespace vx::host {

namespace {

struct PendingReset {
  std::atomic<bool>& pending;
  ~PendingReset() { pending.store(false); }
};

void paste_last_posted_text(HostState& state, const PasteSequence& paste) {
  try {
    state.events.trigger_paste_shortcut();
  } catch (...) {
    // An event that cannot be raised is lost; the paste still happens.
  }
  std::optional<std::string> text;
  std::string posted = state.last_posted_text.get();
  if (!is_blank(posted)) text = std::move(posted);
  // The outcome of a hotkey paste reaches nobody.
  paste.run(text, wait_until_hotkey_released);
}

}  // namespace

std::unique_ptr<GlobalHotkey> register_paste_hotkey(HostState& state, CommandExecutor& executor, PasteSequence paste) {
  auto pending = std::make_shared<std::atomic<bool>>(false);
  auto shared_paste = std::make_shared<const PasteSequence>(std::move(paste));
  return register_global_hotkey([&state, &executor, pending, shared_paste] {
    if (pending->exchange(true)) return;
    executor.post([&state, pending, shared_paste] {
      PendingReset reset{*pending};
      paste_last_posted_text(state, *shared_paste);
    });
  });
}

}  // namespace vx::host
