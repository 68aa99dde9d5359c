/*
 * Keeps the listener table that HostEvents and its subscriptions share. listen adds an entry under
 * a fresh id, and a subscription erases its id when reset or destroyed. deliver posts each event
 * to the core executor, where it reaches the entries whose name matches. Subscriptions and posted
 * deliveries hold the table only weakly, so once the table is gone they do nothing.
 */
#include "core/runtime/host_events.h"

#include <asio/post.hpp>
#include <vector>

namespace vx::core {

struct EventSubscription::State {
  explicit State(asio::any_io_executor e) : core(std::move(e)) {}
  asio::any_io_executor core;
  // Ids start at 1, so id 0 marks an empty subscription; erasing 0 finds nothing.
  std::uint64_t next_id = 1;
  struct Entry {
    std::string name;
    HostEvents::Listener listener;
  };
  std::map<std::uint64_t, Entry> listeners;  // touched on the core thread only
};

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : hub_(std::move(other.hub_)), id_(other.id_) {
  other.id_ = 0;
}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    // Drops this subscription's own listener before taking over the other's.
    reset();
    hub_ = std::move(other.hub_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void EventSubscription::reset() {
  if (auto hub = hub_.lock()) hub->listeners.erase(id_);
  hub_.reset();
  id_ = 0;
}

HostEvents::HostEvents(asio::any_io_executor core)
    : state_(std::make_shared<EventSubscription::State>(std::move(core))) {}

EventSubscription HostEvents::listen(std::string name, Listener listener) {
  std::uint64_t id = state_->next_id++;
  state_->listeners.emplace(id, EventSubscription::State::Entry{std::move(name), std::move(listener)});
  return EventSubscription(state_, id);
}

void HostEvents::deliver(std::string name, nlohmann::json payload) const {
  std::weak_ptr<EventSubscription::State> weak = state_;
  asio::post(state_->core, [weak, name = std::move(name), payload = std::move(payload)] {
    auto state = weak.lock();
    if (!state) return;
    // Listeners may unsubscribe (or subscribe) while handling: call those registered now.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, entry] : state->listeners)
      if (entry.name == name) ids.push_back(id);
    for (auto id : ids) {
      auto it = state->listeners.find(id);
      if (it == state->listeners.end()) continue;
      // A copy, so the listener stays alive even if it erases its own entry while running.
      Listener listener = it->second.listener;
      listener(payload);
    }
  });
}

}  // namespace vx::core
