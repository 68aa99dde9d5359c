#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/loopback/socket_owners.h"

namespace vx::host {

// How the loopback endpoint runs: serving, or why not.
struct LoopbackStatus {
  int port = 0;
  bool listening = false;
  int bind_error = 0;                // the system's error number when the port could not be bound
  std::optional<PortHolder> holder;  // who holds the port, as far as this user can see
  // Whether the owner of a connection can be found at all; where it cannot, every request is
  // refused, since none can be told apart from another user's.
  bool peers_checked = true;
};

// The activity log's line for an endpoint that does not serve as it should (port not bound,
// owners of connections not visible); nothing when it serves.
std::optional<std::string> loopback_notice(const LoopbackStatus& status);

// The "loopback" member of the status answer: "address", "listening", and where something is
// wrong "peersChecked", "error", "holder" {"account", "user", "pid", "program"} and "message"
// (the notice).
nlohmann::ordered_json loopback_status_document(const LoopbackStatus& status);

}  // namespace vx::host
