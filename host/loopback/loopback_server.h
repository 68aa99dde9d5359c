#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/loopback/loopback_endpoint.h"
#include "host/loopback/loopback_status.h"
#include "host/loopback/socket_owners.h"

namespace vx::host {

struct LoopbackOptions {
  LoopbackPeers peers;  // the port to bind on 127.0.0.1 and the allowed web origins
  // How long the single read waits for a connection's first bytes.
  std::chrono::milliseconds read_limit{2000};
  // Where the owner of a connection is looked up: only connections of this bridge's own user are
  // served. Also names who holds a port that cannot be bound.
  std::shared_ptr<SocketOwners> owners = system_socket_owners();
};

// The port from VELANTRIX_LOOPBACK_PORT (default 12480) and the allowed origins: the build
// setting's web-app origin plus `extra_origins` (the settings' "pvs_allowedWebOrigins").
LoopbackOptions loopback_options(const std::vector<std::string>& extra_origins);

// The loopback HTTP endpoint on 127.0.0.1: one thread, one connection at a time. Serves only
// connections whose caller runs under this bridge's own account; every other one (another user of
// the machine, or a caller whose socket has no owner any more) is answered 403 and changes
// nothing. A port that cannot be bound leaves it not listening; status() says why and who holds
// the port. Destroying it stops the thread.
class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;
  virtual bool listening() const = 0;
  virtual int port() const = 0;
  // Fixed once start_loopback_server() has returned.
  virtual LoopbackStatus status() const = 0;
};

// Binds and starts the endpoint's thread; before that it makes sure the owner of a connection can
// be found (a connection of its own to the port). When no thread can be created the host stops
// with "failed to spawn thread".
std::unique_ptr<LoopbackServer> start_loopback_server(LastPostedText& last_posted_text, LoopbackPaste paste,
                                                      LoopbackOptions options);

}  // namespace vx::host
