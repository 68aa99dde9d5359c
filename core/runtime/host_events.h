#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/runtime/host_event_names.h"

namespace vx::core {

class HostEvents;

// Keeps a listener registered while it lives; destroying it (on the core thread) removes the
// listener.
class EventSubscription {
 public:
  EventSubscription() = default;
  ~EventSubscription() { reset(); }
  EventSubscription(EventSubscription&& other) noexcept;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  void reset();

 private:
  friend class HostEvents;
  struct State;
  EventSubscription(std::weak_ptr<State> hub, std::uint64_t id) : hub_(std::move(hub)), id_(id) {}
  std::weak_ptr<State> hub_;
  std::uint64_t id_ = 0;
};

// Host events on their way to the core. Copies share one listener table. The host raises them from any thread; each reaches the
// listeners registered at the moment it is handled on the core thread. An event that finds no
// listener there is lost: events are neither queued nor repeated.
class HostEvents {
 public:
  using Listener = std::function<void(const nlohmann::json& payload)>;

  explicit HostEvents(asio::any_io_executor core);

  // Core thread only. The listener runs on the core thread.
  [[nodiscard]] EventSubscription listen(std::string name, Listener listener);

  // Any thread.
  void deliver(std::string name, nlohmann::json payload) const;

 private:
  std::shared_ptr<EventSubscription::State> state_;
};

}  // namespace vx::core
