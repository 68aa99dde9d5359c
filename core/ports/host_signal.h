#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "core/runtime/subscription.h"

namespace vx::core {

// One kind of host event on its way to the core, with its typed arguments (a port's
// implementation keeps one per event). The host raises it from any thread; each raise reaches the
// listeners registered at the moment it is handled on the core thread, in the order of the raises.
// A raise that finds no listener there is lost: events are neither queued nor repeated. Copies
// share one listener table, so a host thread holding a copy never reaches a destroyed owner.
template <class... Args>
class HostSignal {
 public:
  using Listener = std::function<void(const Args&...)>;

  explicit HostSignal(asio::any_io_executor core) : state_(std::make_shared<State>(std::move(core))) {}

  // Core thread only; the listener runs on the core thread until the subscription is reset there.
  [[nodiscard]] Subscription listen(Listener listener) {
    const std::uint64_t id = state_->next_id++;
    state_->listeners.emplace(id, std::move(listener));
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) state->listeners.erase(id);
    });
  }

  // Any thread.
  void raise(Args... args) const {
    std::weak_ptr<State> weak = state_;
    asio::post(state_->core, [weak, values = std::make_tuple(std::move(args)...)] {
      auto state = weak.lock();
      if (!state) return;
      // Listeners may unsubscribe (or subscribe) while handling: call those registered now.
      std::vector<std::uint64_t> ids;
      for (const auto& entry : state->listeners) ids.push_back(entry.first);
      for (auto id : ids) {
        auto it = state->listeners.find(id);
        if (it == state->listeners.end()) continue;
        Listener listener = it->second;
        std::apply(listener, values);
      }
    });
  }

 private:
  struct State {
    explicit State(asio::any_io_executor e) : core(std::move(e)) {}
    asio::any_io_executor core;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, Listener> listeners;  // touched on the core thread only
  };
  std::shared_ptr<State> state_;
};

}  // namespace vx::core
