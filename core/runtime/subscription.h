#pragma once

#include <functional>
#include <utility>

namespace vx::core {

// Keeps a registration (an observer, a listener, a live query's callback) alive while it lives;
// destroying it or calling reset() ends the registration, whose callback is then not called again,
// not even by a notification under way. Reset it on the thread the registration's callbacks run on.
// The one subscription type of the bridge: whoever registers a callback hands one back.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  explicit operator bool() const { return remove_ != nullptr; }
  void reset() {
    if (remove_) std::exchange(remove_, nullptr)();
  }

 private:
  std::function<void()> remove_;
};

}  // namespace vx::core
