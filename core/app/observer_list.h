#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vx::core {

// Keeps an observer registered while it lives; destroying it or calling reset() removes the
// observer, which is then not called again, not even by a notification under way.
class ObserverSubscription {
 public:
  ObserverSubscription() = default;
  explicit ObserverSubscription(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~ObserverSubscription() { reset(); }
  ObserverSubscription(ObserverSubscription&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
  ObserverSubscription& operator=(ObserverSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
  }
  ObserverSubscription(const ObserverSubscription&) = delete;
  ObserverSubscription& operator=(const ObserverSubscription&) = delete;
  void reset() {
    if (remove_) std::exchange(remove_, nullptr)();
  }

 private:
  std::function<void()> remove_;
};

// Observers of one kind of notification, called in the order they subscribed. An observer may
// subscribe or unsubscribe others (or itself) while it is being called. Single-threaded: the
// core thread subscribes, notifies and unsubscribes. The list may go away before its
// subscriptions do.
template <class... Args>
class ObserverList {
 public:
  using Observer = std::function<void(Args...)>;

  [[nodiscard]] ObserverSubscription subscribe(Observer observer) {
    auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
    entries_->push_back(entry);
    std::weak_ptr<std::vector<std::shared_ptr<Entry>>> list = entries_;
    std::weak_ptr<Entry> weak_entry = entry;
    return ObserverSubscription([list, weak_entry] {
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
