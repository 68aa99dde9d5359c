#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/commands/command_surface.h"
#include "host/paste/paste_tools.h"

namespace vx::host {

// Success, or the one error string of the failed step.
struct PasteOutcome {
  bool ok = true;
  std::string error;
};

inline constexpr std::chrono::milliseconds kPastePause{250};

// Puts a text on the clipboard and sends the paste keystroke: the keyboard path into the PVS.
// Keeps no state between runs. Runs may be asked for on several threads at once; they take turns
// (one lock for every sequence of the process, held from the clipboard to the keystroke).
class PasteSequence {
 public:
  explicit PasteSequence(PasteTools tools, std::chrono::milliseconds pause = kPastePause)
      : tools_(std::move(tools)), pause_(pause) {}

  // No text, or a blank one, leaves the clipboard as it is and only sends the keystroke.
  // `before_keystroke` runs after the pause, right before the keystroke is sent.
  PasteOutcome run(const std::optional<std::string>& text, const std::function<void()>& before_keystroke = {}) const;

 private:
  PasteTools tools_;
  std::chrono::milliseconds pause_;
};

// `simulate_paste` with the optional argument "text"; null on success.
void register_paste_command(CommandSurface& surface, PasteSequence paste);

}  // namespace vx::host
