#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/runtime/result.h"
#include "core/runtime/subscription.h"

namespace vx::core {

// The paste into the program in front: the text onto the clipboard, then the paste keystroke.
// Implemented by the host for each system.
//
// simulate_paste: as every call of HostFiles (core thread, queued to the host in call order,
// resumes on the core thread, the host's error text unchanged). No text (nullopt) runs only the
// keystroke.
//
// on_trigger_paste_shortcut: the listener runs on the core thread for every press of the global
// paste hotkey (the host pastes by itself; the core only hears of it). A press that finds no
// listener is lost. Register and reset the subscription on the core thread.
class Paste {
 public:
  virtual ~Paste() = default;
  virtual asio::awaitable<Result<void>> simulate_paste(std::optional<std::string> text) = 0;
  [[nodiscard]] virtual Subscription on_trigger_paste_shortcut(std::function<void()> listener) = 0;
};

}  // namespace vx::core
