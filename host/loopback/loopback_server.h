#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace asio {
class io_context;
}

#include "host/exec/command_executor.h"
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
  // Where the paste of the paste route runs: the host's command executor, so that it never
  // overlaps a command or the hotkey's paste and never holds up the host loop. Without one it
  // runs on the loop (tests).
  CommandExecutor* paste_executor = nullptr;
};

// The port from VELANTRIX_LOOPBACK_PORT (default 12480) and the allowed origins: the build
// setting's web-app origin plus `extra_origins` (the settings' "pvs_allowedWebOrigins").
LoopbackOptions loopback_options(const std::vector<std::string>& extra_origins);

// The loopback HTTP endpoint on 127.0.0.1, served from the host loop, one connection at a time
// (the next is accepted once the answer is out, the paste included). Serves only
// connections whose caller runs under this bridge's own account; every other one (another user of
// the machine, or a caller whose socket has no owner any more) is answered 403 and changes
// nothing. A port that cannot be bound leaves it not listening; status() says why and who holds
// the port. Destroying it (not on the loop's thread) finishes a connection being answered, its
// paste included, drops one still waiting for its bytes, and stops listening.
class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;
  virtual bool listening() const = 0;
  virtual int port() const = 0;
  // Fixed once start_loopback_server() has returned.
  virtual LoopbackStatus status() const = 0;
};

// Binds and starts serving on `loop`; before that it makes sure the owner of a connection can be
// found (a connection of its own to the port, accepted on the loop). Not on the thread of `loop`
// (the host loop, host/exec/host_loop.h), which must outlive the endpoint.
std::unique_ptr<LoopbackServer> start_loopback_server(asio::io_context& loop, LastPostedText& last_posted_text,
                                                      LoopbackPaste paste, LoopbackOptions options);

}  // namespace vx::host
