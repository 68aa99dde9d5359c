#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/subscription.h"

namespace vx::core {

// Observers of one kind of notification, called in the order they subscribed. An observer may
// subscribe or unsubscribe others (or itself) while it is being called. Single-threaded: the
// core thread subscribes, notifies and unsubscribes. The list may go away before its
// subscriptions do.
template <class... Args>
class ObserverList {
 public:
  using Observer = std::function<void(Args...)>;

  [[nodiscard]] Subscription subscribe(Observer observer) {
    auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
    entries_->push_back(entry);
    std::weak_ptr<std::vector<std::shared_ptr<Entry>>> list = entries_;
    std::weak_ptr<Entry> weak_entry = entry;
    return Subscription([list, weak_entry] {
      auto entry = weak_entry.lock();
      if (!entry) return;
      entry->active = false;
      if (auto entries = list.lock()) std::erase(*entries, entry);
    });
  }

  void notify(const Args&... args) const {
    auto snapshot = *entries_;
    for (const auto& entry : snapshot)
      if (entry->active) entry->observer(args...);
  }

  bool empty() const { return entries_->empty(); }

 private:
  struct Entry {
    Observer observer;
    bool active;
  };
  std::shared_ptr<std::vector<std::shared_ptr<Entry>>> entries_ =
      std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

}  // namespace vx::core
