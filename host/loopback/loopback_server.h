#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/loopback/loopback_endpoint.h"

namespace vx::host {

struct LoopbackOptions {
  LoopbackPeers peers;  // the port to bind on 127.0.0.1 and the allowed web origins
  // How long the single read waits for a connection's first bytes.
  std::chrono::milliseconds read_limit{2000};
};

// The port from VELANTRIX_LOOPBACK_PORT (default 12480) and the allowed origins: the build
// setting's web-app origin plus `extra_origins` (the settings' "pvs_allowedWebOrigins").
LoopbackOptions loopback_options(const std::vector<std::string>& extra_origins);

// The loopback HTTP endpoint on 127.0.0.1: one thread, one connection at a time. A port that
// cannot be bound leaves it silently not listening. Destroying it stops the thread.
class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;
  virtual bool listening() const = 0;
  virtual int port() const = 0;
};

// Binds and starts the endpoint's thread. When no thread can be created the host stops with
// "failed to spawn thread".
std::unique_ptr<LoopbackServer> start_loopback_server(LastPostedText& last_posted_text, LoopbackPaste paste,
                                                      LoopbackOptions options);

}  // namespace vx::host
