#pragma once

#include <mutex>
#include <string>

#include "host/event_sink.h"

namespace vx::host {

// The text a web page last posted to the loopback endpoint; the hotkey pastes it again.
// The lock is held only while the string is copied in or out.
class LastPostedText {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// State that lives as long as the host and that commands and handlers share.
struct HostState {
  LastPostedText last_posted_text;
  EventSink events = [](const std::string&, const Json&) {};
};

}  // namespace vx::host
